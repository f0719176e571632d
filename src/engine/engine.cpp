#include "engine/engine_impl.h"

#include <algorithm>

#include <malloc.h>

#include <boost/asio/ip/address.hpp>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

#include "core/log.h"
#include "engine/hash.h"
#include "engine/mem_disk_io.h"

namespace nemra::engine
{

namespace lt = libtorrent;

namespace
{

constexpr std::int64_t MiB = 1 << 20;

// The engine's name for a torrent: the v1 info-hash when there is one.
std::string hashOf(const lt::info_hash_t& ih)
{
    return hashText(ih.has_v1() ? ih.v1 : ih.get_best());
}

// Only the first piece of the largest file (where a player looks first) stays wanted, at a low
// priority below every reader window.
std::vector<lt::download_priority_t> headPriorities(const lt::torrent_info& ti)
{
    std::vector<lt::download_priority_t> prio(static_cast<std::size_t>(ti.num_pieces()), lt::dont_download);
    const lt::file_storage& fs = ti.files();
    int largest = -1;
    for (int i = 0; i < fs.num_files(); ++i)
        if (largest < 0 || fs.file_size(lt::file_index_t(i)) > fs.file_size(lt::file_index_t(largest)))
            largest = i;
    if (largest >= 0 && fs.file_size(lt::file_index_t(largest)) > 0 && !prio.empty())
    {
        const auto head = static_cast<std::size_t>(fs.file_offset(lt::file_index_t(largest)) / ti.piece_length());
        prio[std::min(head, prio.size() - 1)] = lt::low_priority;
    }
    return prio;
}

lt::settings_pack sessionSettings(const Settings& s)
{
    lt::settings_pack sp;
    sp.set_str(lt::settings_pack::listen_interfaces, s.listenInterfaces);
    sp.set_bool(lt::settings_pack::enable_upnp, false);
    sp.set_bool(lt::settings_pack::enable_natpmp, false);
    sp.set_bool(lt::settings_pack::enable_lsd, false);
    sp.set_bool(lt::settings_pack::enable_dht, s.dht);
    sp.set_bool(lt::settings_pack::enable_outgoing_utp, s.utp);
    sp.set_bool(lt::settings_pack::enable_incoming_utp, s.utp);
    sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, s.multipleConnectionsPerIp);
    // Only what the engine acts on; libtorrent's own log categories stay off.
    sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error |
                                                  lt::alert_category::storage | lt::alert_category::piece_progress);
    // A dropped piece alert would leave a piece unevictable; room for a few hundred MiB of them.
    sp.set_int(lt::settings_pack::alert_queue_size, 20000);
    // Files start at priority 0, so a torrent is "finished" as soon as its windows are in; the
    // default would then drop every seed.
    sp.set_bool(lt::settings_pack::close_redundant_connections, false);
    // The first outgoing connection waits for a tick: 100 ms instead of 500 ms to metadata.
    sp.set_int(lt::settings_pack::tick_interval, 100);
    // After a recheck the seeds must come back in a second, not the default minute.
    sp.set_int(lt::settings_pack::min_reconnect_time, 1);
    // Otherwise the download's ACK overhead is charged to the upload limiter.
    sp.set_bool(lt::settings_pack::rate_limit_ip_overhead, false);
    if (s.uploadKiB > 0 && s.uploadLimitAtStart)
        sp.set_int(lt::settings_pack::upload_rate_limit, s.uploadKiB * 1024);
    // Nobody is unchoked: no upload at all. With a limit the upload gate opens the slots only
    // while someone wants our data (EngineImpl::gateUploads). A rate limit of 1 B/s would not do
    // for "off": the limiter counts protocol bytes and would starve our own handshakes.
    // Without allowed-fast pieces, choked peers get nothing either.
    if (!(s.uploadKiB > 0 && s.uploadLimitAtStart))
        sp.set_int(lt::settings_pack::unchoke_slots_limit, 0);
    sp.set_int(lt::settings_pack::allowed_fast_set_size, 0);
    return sp;
}

} // namespace

// ---------------------------------------------------------------------------------------------

EngineImpl::EngineImpl(const Settings& s)
    : settings_(s)
    , store_(std::make_shared<MemStore>(s.cacheMB * MiB))
    , readahead_(s.readaheadMB * MiB)
{
}

EngineImpl::~EngineImpl()
{
    shutdown();
}

Result<void> EngineImpl::start()
{
    // The store asks for protected ranges from its own task; a weak reference keeps that task
    // from holding the engine alive.
    std::weak_ptr<EngineImpl> weak = weak_from_this();
    store_->setProtected(
        [weak]() -> RangeMap
        {
            if (auto self = weak.lock())
                return self->protectedRanges();
            return {};
        });
    try
    {
        lt::session_params params(sessionSettings(settings_));
        params.disk_io_constructor = memDiskConstructor(store_);
        ses_ = std::make_unique<lt::session>(std::move(params));
    }
    catch (const std::exception& ex)
    {
        return fail(Error(ex.what()).wrap("starting the torrent client"));
    }
    // Loopback and LAN peers would otherwise sit in the local peer class, which ignores rate
    // limits and unchoke slots. Applies to new connections only, hence right away.
    lt::ip_filter classes;
    const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
    classes.add_rule(boost::asio::ip::make_address("0.0.0.0"), boost::asio::ip::make_address("255.255.255.255"), global);
    classes.add_rule(boost::asio::ip::make_address("::"),
                     boost::asio::ip::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
    ses_->set_peer_class_filter(classes);

    alerts_ = std::jthread([this](std::stop_token stop) { alertLoop(stop); });
    reaper_ = std::jthread([this](std::stop_token stop) { reapLoop(stop); });
    return {};
}

void EngineImpl::shutdown()
{
    if (closed_.exchange(true))
        return;
    reaper_.request_stop();
    alerts_.request_stop();
    if (reaper_.joinable())
        reaper_.join();
    if (alerts_.joinable())
        alerts_.join();
    store_->wakeReaders();
    ses_.reset();
}

TorrentInfo EngineImpl::infoOf(const Entry& en) const
{
    TorrentInfo info{en.hash, en.name, {}};
    const lt::file_storage& fs = en.ti->files();
    const std::string prefix = fs.name() + "/";
    for (int i = 0; i < fs.num_files(); ++i)
    {
        const lt::file_index_t fi(i);
        std::string path = fs.file_path(fi);
        std::ranges::replace(path, '\\', '/');
        if (fs.num_files() > 1 && path.starts_with(prefix))
            path.erase(0, prefix.size());
        info.files.push_back({i, std::move(path), fs.file_size(fi)});
    }
    return info;
}

Result<TorrentInfo> EngineImpl::open(const Context& ctx, const std::string& magnet)
{
    if (closed_)
        return fail("engine closed");
    lt::error_code ec;
    lt::add_torrent_params atp = lt::parse_magnet_uri(magnet, ec);
    if (ec)
        return fail(ec.message());
    // Not queued by the session. Files keep their default priority until the metadata comes,
    // then everything but the head of the largest file goes to 0 (headPriorities): with nothing
    // wanted at that moment libtorrent would tell the peers it is not interested, they would
    // choke it, and the first read would wait for their next unchoke round.
    atp.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    atp.flags |= lt::torrent_flags::sequential_download;
    atp.save_path = "."; // never used: the store holds every byte
    lt::torrent_handle h = ses_->add_torrent(std::move(atp), ec);
    if (ec)
        return fail(ec.message());
    // Slots are session-wide: while they are open, a new torrent's peers must meet the limit too.
    if (uploadGateOpen_)
        quietly([&] { h.set_upload_limit(settings_.uploadKiB * 1024); });
    for (const auto& url : settings_.extraTrackers)
    {
        lt::announce_entry ae(url);
        ae.tier = 0;
        quietly([&] { h.add_tracker(ae); });
    }

    const lt::info_hash_t ih = h.info_hashes();
    const TorrentKey key = ih.get_best();
    const std::string hash = hashOf(ih);
    {
        std::lock_guard lock(mu_);
        ++opening_[hash];
    }

    std::shared_ptr<const lt::torrent_info> ti;
    const auto deadline = Clock::now() + settings_.metadataTimeout;
    bool staleMark = false;
    while (true)
    {
        quietly([&] { ti = h.torrent_file(); });
        if (ti || ctx.done() || Clock::now() >= deadline || closed_)
            break;
        if (staleMark)
        {
            // Marked as arrived, yet no file list: a mark from an earlier life of this torrent.
            ctx.sleepFor(std::chrono::milliseconds(50));
            staleMark = false;
            continue;
        }
        std::unique_lock lock(metaMu_);
        staleMark =
            metaCv_.wait_until(lock, ctx.stopToken(), deadline, [&] { return metaArrived_.contains(key) || closed_.load(); });
    }

    if (!ti)
    {
        bool keep = false;
        {
            std::lock_guard lock(mu_);
            if (--opening_[hash] <= 0)
                opening_.erase(hash);
            keep = torrents_.contains(hash) || opening_.contains(hash);
        }
        if (!keep)
            dropTorrent(h, key);
        return fail("no peers answered with the file list in 90 s");
    }

    std::shared_ptr<Entry> en;
    {
        std::lock_guard lock(mu_);
        if (--opening_[hash] <= 0)
            opening_.erase(hash);
        magnets_[hash] = magnet;
        auto& slot = torrents_[hash];
        if (!slot || slot->h != h)
        {
            slot = std::make_shared<Entry>();
            slot->h = h;
            slot->key = key;
            slot->hash = hash;
            slot->name = ti->name();
            slot->ti = ti;
            slot->pieceLength = ti->piece_length();
            slot->numPieces = ti->num_pieces();
        }
        slot->lastUsed = Clock::now();
        en = slot;
    }
    return infoOf(*en);
}

std::shared_ptr<Entry> EngineImpl::lookup(const Context& ctx, std::string_view hashIn)
{
    const auto parsed = parseHash(hashIn);
    if (!parsed)
        return nullptr;
    const std::string hash = hashText(*parsed);
    std::string magnet;
    {
        std::lock_guard lock(mu_);
        if (auto it = torrents_.find(hash); it != torrents_.end())
            return it->second;
        auto m = magnets_.find(hash);
        if (m == magnets_.end())
            return nullptr;
        magnet = m->second;
    }
    auto reopened = open(ctx, magnet);
    if (!reopened)
    {
        log::warn("reopening a dropped torrent", {{"hash", hashIn}, {"err", reopened.error().message}});
        return nullptr;
    }
    std::lock_guard lock(mu_);
    auto it = torrents_.find(hash);
    return it == torrents_.end() ? nullptr : it->second;
}

Result<std::unique_ptr<Reader>> EngineImpl::stream(const Context& ctx, std::string_view hash, int file)
{
    auto en = lookup(ctx, hash);
    if (!en)
        return fail(Errc::NotFound, "torrent is not open");
    const lt::file_storage& fs = en->ti->files();
    if (file < 0 || file >= fs.num_files())
        return failf("no file {}", file);
    const TorrentInfo info = infoOf(*en);
    const lt::file_index_t fi(file);
    std::unique_ptr<Reader> r(
        new Reader(shared_from_this(), en, file, info.files[file].path, fs.file_offset(fi), fs.file_size(fi)));
    r->setReadahead(readahead_);
    {
        std::lock_guard lock(mu_);
        en->readers.insert(r.get());
        en->lastUsed = Clock::now();
        ++readerCount_;
    }
    return r;
}

void EngineImpl::closeReader(const Reader* r, const std::shared_ptr<Entry>& en)
{
    {
        std::lock_guard lock(mu_);
        if (en->readers.erase(r) > 0)
            --readerCount_;
        en->lastUsed = Clock::now();
    }
    setWindow(*en, r, std::nullopt);
}

std::int64_t EngineImpl::readerReadahead(std::int64_t wanted) const
{
    return effectiveReadahead(wanted, store_->capacity(), std::max(readerCount_.load(), 1));
}

namespace
{

// Every window of a torrent, the lingering one included.
std::vector<Window> allWindows(const Entry& en)
{
    std::vector<Window> all;
    for (const auto& [_, win] : en.windows)
        all.push_back(win);
    if (en.lingering)
        all.push_back(*en.lingering);
    return all;
}

} // namespace

void EngineImpl::setWindow(Entry& en, const Reader* r, std::optional<Window> w)
{
    std::lock_guard lock(en.winMu);
    if (w)
    {
        en.windows[r] = *w;
        en.lingering.reset(); // a live reader has taken over
    }
    else if (auto it = en.windows.find(r); it != en.windows.end())
    {
        // With nothing left wanted, libtorrent tells the peers it is not interested, which
        // ends its request slow start on every connection for good: the next reader, often
        // the same player reconnecting for a seek or the body after a probe request, would
        // then start with two requests in flight until the next rate sample. Keeping the
        // last window wanted a moment bridges that gap.
        if (en.windows.size() == 1)
        {
            en.lingering = it->second;
            en.lingerUntil = Clock::now() + lingerAfterClose;
        }
        en.windows.erase(it);
    }
    sendPriorities(en);
}

void EngineImpl::endLinger(Entry& en, Clock::time_point now)
{
    std::lock_guard lock(en.winMu);
    if (!en.lingering || now < en.lingerUntil)
        return;
    en.lingering.reset();
    sendPriorities(en);
}

void EngineImpl::sendPriorities(Entry& en)
{
    auto want = windowPriorities(en.numPieces, allWindows(en));
    auto changes = priorityChanges(en.sent, want);
    en.sent = std::move(want);
    if (changes.empty() || closed_)
        return;
    std::vector<std::pair<lt::piece_index_t, lt::download_priority_t>> pack;
    pack.reserve(changes.size());
    for (auto [p, prio] : changes)
        pack.emplace_back(lt::piece_index_t(p), lt::download_priority_t(prio));
    quietly([&] { en.h.prioritize_pieces(pack); });
}

void EngineImpl::resendPriorities(Entry& en)
{
    std::lock_guard lock(en.winMu);
    en.sent = windowPriorities(en.numPieces, allWindows(en));
    std::vector<lt::download_priority_t> pack;
    pack.reserve(en.sent.size());
    for (auto prio : en.sent)
        pack.emplace_back(prio);
    quietly([&] { en.h.prioritize_pieces(pack); });
}

void EngineImpl::forget(const std::shared_ptr<Entry>& en)
{
    if (en->rechecking.exchange(true))
        return;
    ++rechecks_;
    // libtorrent has no public "we don't have this piece"; a recheck makes it ask the store for
    // every piece's hash, and the evicted ones come back as missing. Held pieces answer from the
    // remembered hash, so the recheck costs little more than the reconnect.
    quietly(
        [&]
        {
            en->h.resume();
            en->h.force_recheck();
        });
}

RangeMap EngineImpl::protectedRanges()
{
    std::vector<TorrentReaders> torrents;
    int n = 0;
    {
        std::lock_guard lock(mu_);
        for (const auto& [_, en] : torrents_)
        {
            n += static_cast<int>(en->readers.size());
            if (en->readers.empty())
                continue;
            TorrentReaders tr{en->key, en->pieceLength, {}};
            for (const Reader* r : en->readers)
                tr.readers.push_back({r->offset_, r->pos()});
            torrents.push_back(std::move(tr));
        }
    }
    return engine::protectedRanges(torrents, readahead_, store_->capacity(), n);
}

void EngineImpl::setOnDropped(std::function<void(const std::string&)> fn)
{
    std::lock_guard lock(onDroppedMu_);
    onDropped_ = std::move(fn);
}

int EngineImpl::peers(std::string_view hashIn)
{
    const auto parsed = parseHash(hashIn);
    if (!parsed)
        return 0;
    std::shared_ptr<Entry> en;
    {
        std::lock_guard lock(mu_);
        auto it = torrents_.find(hashText(*parsed));
        if (it == torrents_.end())
            return 0;
        en = it->second;
    }
    lt::torrent_status st;
    quietly([&] { st = en->h.status(); });
    return st.num_peers;
}

std::vector<Status> EngineImpl::status()
{
    struct Snap
    {
        std::shared_ptr<Entry> en;
        int readers;
    };
    std::vector<Snap> snaps;
    {
        std::lock_guard lock(mu_);
        for (const auto& [_, en] : torrents_)
            snaps.push_back({en, static_cast<int>(en->readers.size())});
    }
    const auto now = Clock::now();
    std::vector<Status> rows;
    for (const auto& s : snaps)
    {
        lt::torrent_status st;
        quietly([&] { st = s.en->h.status(); });
        double rate = 0;
        {
            std::lock_guard lock(mu_);
            auto& en = *s.en;
            if (en.lastAt)
            {
                const double secs = std::chrono::duration<double>(now - *en.lastAt).count();
                // The payload counter restarts after a pause or recheck: no negative rates.
                const std::int64_t delta = std::max<std::int64_t>(0, st.total_payload_download - en.lastBytes);
                if (secs > 0)
                    rate = static_cast<double>(delta) * 8 / secs / 1e6;
            }
            en.lastBytes = st.total_payload_download;
            en.lastAt = now;
        }
        rows.push_back({s.en->hash, s.en->name, rate, st.num_peers, s.readers});
    }
    std::ranges::sort(rows, {}, &Status::name);
    return rows;
}

std::shared_ptr<Entry> EngineImpl::entryByKey(const TorrentKey& key)
{
    std::lock_guard lock(mu_);
    for (const auto& [_, en] : torrents_)
        if (en->key == key)
            return en;
    return nullptr;
}

void EngineImpl::dropTorrent(const lt::torrent_handle& h, const TorrentKey& key)
{
    {
        std::lock_guard lock(metaMu_);
        metaArrived_.erase(key);
    }
    quietly([&] { ses_->remove_torrent(h); });
}

void EngineImpl::alertLoop(std::stop_token stop)
{
    std::vector<lt::alert*> alerts;
    auto nextGate = Clock::now();
    while (!stop.stop_requested())
    {
        ses_->wait_for_alert(std::chrono::milliseconds(200));
        if (settings_.uploadKiB > 0 && !settings_.uploadLimitAtStart && Clock::now() >= nextGate)
        {
            gateUploads();
            nextGate = Clock::now() + std::chrono::seconds(1);
        }
        ses_->pop_alerts(&alerts);
        for (lt::alert* a : alerts)
        {
            if (auto* m = lt::alert_cast<lt::metadata_received_alert>(a))
            {
                std::shared_ptr<const lt::torrent_info> ti;
                quietly([&] { ti = m->handle.torrent_file(); });
                if (ti)
                    quietly([&] { m->handle.prioritize_pieces(headPriorities(*ti)); });
                {
                    std::lock_guard lock(metaMu_);
                    metaArrived_.insert(m->handle.info_hashes().get_best());
                }
                metaCv_.notify_all();
            }
            else if (auto* p = lt::alert_cast<lt::piece_finished_alert>(a))
            {
                store_->markComplete(p->handle.info_hashes().get_best(), static_cast<int>(p->piece_index), true);
            }
            else if (auto* c = lt::alert_cast<lt::torrent_checked_alert>(a))
            {
                auto en = entryByKey(c->handle.info_hashes().get_best());
                if (en && en->rechecking)
                {
                    // A torrent that had become a seed lost its priorities with its piece picker.
                    resendPriorities(*en);
                    // Peer lists keep a stale "finished" mark after a recheck, so known seeds are
                    // no connect candidates; changing max_failcount makes them recount, and
                    // set_max_connections re-evaluates whether the torrent wants peers.
                    quietly(
                        [&]
                        {
                            const int failcount = ses_->get_settings().get_int(lt::settings_pack::max_failcount);
                            lt::settings_pack bump;
                            bump.set_int(lt::settings_pack::max_failcount, failcount + 1);
                            ses_->apply_settings(bump);
                            bump.set_int(lt::settings_pack::max_failcount, failcount);
                            ses_->apply_settings(bump);
                            en->h.set_max_connections(-1);
                            // A tracker answer gets the peers connected at once instead of at the
                            // connect scheduler's next round.
                            en->h.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
                        });
                    en->rechecking = false;
                    store_->wakeReaders();
                }
            }
            else if (auto* sc = lt::alert_cast<lt::state_changed_alert>(a))
            {
                // No seeding once complete: a reader that needs an evicted piece resumes it.
                if (sc->state == lt::torrent_status::seeding)
                {
                    auto en = entryByKey(sc->handle.info_hashes().get_best());
                    if (!en || !en->rechecking)
                        quietly([&] { sc->handle.pause(); });
                }
            }
            else if (lt::alert_cast<lt::alerts_dropped_alert>(a))
            {
                // Lost piece alerts: take libtorrent's view of every torrent's pieces again.
                std::vector<std::shared_ptr<Entry>> all;
                {
                    std::lock_guard lock(mu_);
                    for (const auto& [_, en] : torrents_)
                        all.push_back(en);
                }
                for (const auto& en : all)
                {
                    lt::torrent_status st;
                    quietly([&] { st = en->h.status(lt::torrent_handle::query_pieces); });
                    for (int i = 0; i < st.pieces.size(); ++i)
                        if (st.pieces.get_bit(lt::piece_index_t(i)))
                            store_->markComplete(en->key, i, true);
                }
            }
            else if (auto* fe = lt::alert_cast<lt::file_error_alert>(a))
            {
                log::warn("torrent storage error", {{"err", fe->error.message()}});
            }
        }
    }
}

void EngineImpl::gateUploads()
{
    // A rate limiter on a torrent also meters our own request messages, handing out quota once
    // per tick: with it, a seek waits ticks for its requests and the download tops out near
    // limit / 17 bytes per 16 KiB block. So the limit is only on while someone wants our data:
    // limits first, then the unchoke slots (both are posted to the network thread in this
    // order, so nobody is unchoked before the limit holds); closing goes the other way round,
    // lifting the limits only once every peer is choked again.
    bool wanted = false;
    int unchoked = 0;
    std::vector<lt::torrent_handle> handles;
    quietly([&] { handles = ses_->get_torrents(); });
    for (const auto& h : handles)
    {
        std::vector<lt::peer_info> peers;
        quietly([&] { h.get_peer_info(peers); });
        for (const auto& p : peers)
        {
            if ((p.flags & lt::peer_info::remote_interested) && !(p.flags & lt::peer_info::seed))
                wanted = true;
            if (!(p.flags & lt::peer_info::choked))
                ++unchoked;
        }
    }
    const int limit = settings_.uploadKiB * 1024;
    if (wanted)
    {
        for (const auto& h : handles)
            quietly([&] { h.set_upload_limit(limit); });
        if (!uploadGateOpen_)
        {
            uploadGateOpen_ = true;
            slotsOpen_ = true;
            lt::settings_pack sp;
            sp.set_int(lt::settings_pack::unchoke_slots_limit, 8);
            ses_->apply_settings(sp);
        }
    }
    else if (slotsOpen_)
    {
        slotsOpen_ = false;
        lt::settings_pack sp;
        sp.set_int(lt::settings_pack::unchoke_slots_limit, 0);
        ses_->apply_settings(sp);
    }
    else if (uploadGateOpen_ && unchoked == 0)
    {
        uploadGateOpen_ = false;
        for (const auto& h : handles)
            quietly([&] { h.set_upload_limit(0); });
    }
}

void EngineImpl::reapLoop(std::stop_token stop)
{
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Often enough to end lingering windows on time; the idle drop goes by its own clock.
    const auto period = std::min<Clock::duration>(settings_.reapInterval, std::chrono::seconds(1));
    while (!cv.wait_for(lock, stop, period, [] { return false; }))
    {
        if (stop.stop_requested())
            return;
        reap();
    }
}

void EngineImpl::reap()
{
    std::vector<std::shared_ptr<Entry>> dropped;
    std::vector<std::shared_ptr<Entry>> kept;
    const auto now = Clock::now();
    {
        std::lock_guard lock(mu_);
        const auto idle = std::chrono::seconds(settings_.idleDropSecs);
        for (auto it = torrents_.begin(); it != torrents_.end();)
        {
            if (it->second->readers.empty() && now - it->second->lastUsed >= idle)
            {
                dropped.push_back(it->second);
                it = torrents_.erase(it);
            }
            else
            {
                kept.push_back(it->second);
                ++it;
            }
        }
    }
    for (const auto& en : kept)
        endLinger(*en, now);
    for (const auto& en : dropped)
    {
        log::info("dropped idle torrent", {{"name", en->name}});
        std::function<void(const std::string&)> onDropped;
        {
            std::lock_guard lock(onDroppedMu_);
            onDropped = onDropped_;
        }
        if (onDropped)
            onDropped(en->hash);
        dropTorrent(en->h, en->key);
    }
    if (!dropped.empty())
    {
        store_->releasePools();
        // glibc has no soft memory limit; freed piece buffers would otherwise stay in the
        // process's heap. Giving the pooled buffers back and trimming the heap after a drop is
        // our equivalent: memory returns to the system once torrents go idle, and steady
        // streaming never pays for it because it reuses pooled buffers.
        malloc_trim(0);
    }
}

// ---------------------------------------------------------------------------------------------

Result<std::unique_ptr<Engine>> Engine::create(const Settings& settings)
{
    auto impl = std::make_shared<EngineImpl>(settings);
    if (auto started = impl->start(); !started)
        return fail(started.error());
    return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}

Engine::~Engine()
{
    impl_->shutdown();
}

Result<TorrentInfo> Engine::open(const Context& ctx, const std::string& magnet)
{
    return impl_->open(ctx, magnet);
}

std::optional<TorrentInfo> Engine::info(const Context& ctx, std::string_view hash)
{
    auto en = impl_->lookup(ctx, hash);
    if (!en)
        return std::nullopt;
    return impl_->infoOf(*en);
}

Result<std::unique_ptr<Reader>> Engine::stream(const Context& ctx, std::string_view hash, int file)
{
    return impl_->stream(ctx, hash, file);
}

std::vector<Status> Engine::status()
{
    return impl_->status();
}
std::int64_t Engine::cacheBytes() const
{
    return impl_->store_->usedBytes();
}
void Engine::onDropped(std::function<void(const std::string&)> fn)
{
    impl_->setOnDropped(std::move(fn));
}
int Engine::peers(std::string_view hash) const
{
    return impl_->peers(hash);
}
int Engine::listenPort() const
{
    return impl_->ses_ ? impl_->ses_->listen_port() : 0;
}
std::int64_t Engine::storeBytesWritten() const
{
    return impl_->store_->bytesWritten();
}
std::int64_t Engine::storePiecesEvicted() const
{
    return impl_->store_->piecesEvicted();
}
int Engine::rechecks() const
{
    return impl_->rechecks_.load();
}
int Engine::clientTorrents() const
{
    return impl_->ses_ ? static_cast<int>(impl_->ses_->get_torrents().size()) : 0;
}

} // namespace nemra::engine
