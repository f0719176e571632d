/*
 * Streams files out of torrents held in memory: a magnet goes into a libtorrent session, its
 * metadata is awaited, and readers then take blocks from the store behind that session. Two
 * threads run beside the callers. One turns libtorrent's alerts into actions such as naming
 * storage and marking pieces; the other ends lingering windows and drops torrents left idle
 * without readers. The torrent table is shared under mu_, the torrents whose metadata has been
 * taken under metaMu_. start() has to succeed before a torrent is opened, and shutdown() joins
 * both threads before the session goes.
 */
#include "engine/engine_impl.h"

#include <algorithm>

#include <malloc.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

#include "core/log.h"
#include "engine/hash.h"
#include "engine/mem_disk_io.h"
#include "engine/metadata.h"
#include "engine/session_config.h"

namespace nemra::engine
{

namespace lt = libtorrent;

namespace
{

// 64 bits wide, so a size in MB doesn't overflow an int when multiplied: 4096 * MiB is 4294967296.
constexpr std::int64_t MiB = 1 << 20;

// A reader's view of its torrent: the engine and the torrent's entry, nothing else.
class TorrentReaderHost final : public ReaderHost
{
public:
    TorrentReaderHost(std::shared_ptr<EngineImpl> e, std::shared_ptr<Entry> en)
        : e_(std::move(e))
        , en_(std::move(en))
    {
    }

    bool closed() const override { return e_->closed(); }
    std::int64_t readahead(std::int64_t wanted) const override { return e_->readerReadahead(wanted); }
    void setWindow(const Reader& r, const Window& w) override { e_->setWindow(*en_, r, w); }
    MemStore::Got readBlocks(int piece, int offset, std::span<char> out, std::stop_token stop,
                             std::chrono::milliseconds timeout, bool reportEvicted) override
    {
        return e_->store_->readBlocks(en_->key, piece, offset, out, std::move(stop), timeout, reportEvicted);
    }
    void forget() override { e_->forget(en_); }
    void hurry(int piece) override
    {
        // A deadline of 0 ms makes the piece due at once, so libtorrent asks for it ahead of its
        // ordinary picks.
        quietly([&] { en_->h.set_piece_deadline(lt::piece_index_t(piece), 0); });
    }
    void readerClosed(const Reader& r) override { e_->readerClosed(r, en_); }

private:
    // Both are shared: an entry already taken out of the table, or an engine whose owner is gone,
    // stays valid for as long as the reader keeps this host.
    std::shared_ptr<EngineImpl> e_;
    std::shared_ptr<Entry> en_;
};

// Alerts outside these six kinds become Other, which handleAlert() drops before it takes a lock.
AlertKind kindOf(const lt::alert* a)
{
    switch (a->type())
    {
    case lt::metadata_received_alert::alert_type:
        return AlertKind::MetadataReceived;
    case lt::piece_finished_alert::alert_type:
        return AlertKind::PieceFinished;
    case lt::torrent_checked_alert::alert_type:
        return AlertKind::TorrentChecked;
    case lt::state_changed_alert::alert_type:
        return AlertKind::StateChanged;
    case lt::alerts_dropped_alert::alert_type:
        return AlertKind::AlertsDropped;
    case lt::file_error_alert::alert_type:
        return AlertKind::FileError;
    default:
        return AlertKind::Other;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------

EngineImpl::EngineImpl(const Settings& s)
    : settings_(s)
    , store_(std::make_shared<MemStore>(s.cacheMB * MiB))
    , readahead_(s.readaheadMB * MiB)
{
}

// After Engine's destructor this finds closed_ set and does nothing; after a failed start() it is
// the call that shuts down.
EngineImpl::~EngineImpl()
{
    shutdown();
}

// Apart from the constructor because weak_from_this() gives an empty pointer until a shared_ptr
// owns the object.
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
        // Neither thread runs yet, so the shutdown() that follows has nothing to join.
        return fail(Error(ex.what()).wrap("starting the torrent client"));
    }
    // Applies to new connections only, hence right away.
    ses_->set_peer_class_filter(globalPeerClasses());

    // Started last, since both loops use ses_.
    alerts_ = std::jthread([this](std::stop_token stop) { alertLoop(stop); });
    reaper_ = std::jthread([this](std::stop_token stop) { reapLoop(stop); });
    return {};
}

void EngineImpl::shutdown()
{
    // The first caller does the work. A second one returns at once, perhaps before the first is
    // through.
    if (closed_.exchange(true))
        return;
    // Both threads are told to stop before either is joined, so their last rounds overlap instead
    // of adding up.
    reaper_.request_stop();
    alerts_.request_stop();
    if (reaper_.joinable())
        reaper_.join();
    if (alerts_.joinable())
        alerts_.join();
    // Readers are woken after closed_ is set, so they find the engine closed when they look. The
    // session goes after the threads that use it.
    store_->wakeReaders();
    ses_.reset();
}

// Blocks until the metadata has come or the wait for it ends. Several callers may open the same
// magnet at once and share one torrent in the session.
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
    // Pieces come in file order, the way a player reads them, rather than rarest first.
    atp.flags |= lt::torrent_flags::sequential_download;
    atp.save_path = "."; // never used: the store holds every byte
    lt::torrent_handle h = ses_->add_torrent(std::move(atp), ec);
    if (ec)
        return fail(ec.message());
    // Slots are session-wide: while they are open, a new torrent's peers must meet the limit too.
    if (uploadLimitsOn_)
        quietly([&] { h.set_upload_limit(settings_.uploadKiB * 1024); });
    for (const auto& url : settings_.extraTrackers)
    {
        lt::announce_entry ae(url);
        // Tier 0 puts the extra trackers in the first group asked, not behind the magnet's own as
        // a fallback.
        ae.tier = 0;
        quietly([&] { h.add_tracker(ae); });
    }

    // The name the magnet gives; the metadata may show a better one (a v2 magnet of a hybrid
    // torrent is named by its v1 hash once that is known).
    const std::string asked = hashText(torrentKey(h.info_hashes()));
    {
        std::lock_guard lock(mu_);
        // Counts the callers waiting for this torrent, so one that gives up doesn't take it from
        // the others. With two waiting, the first failure leaves 1 and the torrent stays; the
        // second leaves 0 and drops it, unless it is in torrents_ by then.
        ++opening_[asked];
    }

    // Waits without mu_, so other torrents can be used meanwhile.
    const auto ti = awaitMetadata(ctx, h);
    if (!ti)
    {
        bool keep = false;
        {
            std::lock_guard lock(mu_);
            if (--opening_[asked] <= 0)
                opening_.erase(asked);
            keep = torrents_.contains(asked) || opening_.contains(asked);
        }
        if (!keep)
            dropTorrent(h);
        return fail("no peers answered with the file list in 90 s");
    }

    // From here on the torrent goes by the hash of its metadata, but the count in opening_ has to
    // be taken back under the name it was made with.
    const TorrentKey key = torrentKey(ti->info_hashes());
    const std::string hash = hashText(key);
    std::shared_ptr<Entry> en;
    {
        std::lock_guard lock(mu_);
        if (--opening_[asked] <= 0)
            opening_.erase(asked);
        // Stays when the entry is dropped: lookup() opens the torrent again from it.
        magnets_[hash] = magnet;
        auto& slot = torrents_[hash];
        // A second opener of the same torrent gets the existing entry with its readers. For
        // another handle a new entry is made instead of changing the old one, which readers may
        // still hold.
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
        // Restarts the idle clock, or reap() could drop the torrent before its first reader comes.
        slot->lastUsed = Clock::now();
        en = slot;
    }
    return describeTorrent(en->hash, *en->ti);
}

std::shared_ptr<const lt::torrent_info> EngineImpl::awaitMetadata(const Context& ctx, const lt::torrent_handle& h)
{
    // Not torrent_file() alone: the store learns the torrent's name from the alert thread, and a
    // reader must not look for it before.
    const auto deadline = Clock::now() + settings_.metadataTimeout;
    bool taken = false;
    {
        std::unique_lock lock(metaMu_);
        taken = metaCv_.wait_until(lock, ctx.stopToken(), deadline, [&] { return named_.contains(h) || closed_.load(); });
    }
    std::shared_ptr<const lt::torrent_info> ti;
    // The wait returns what its condition says at the end: false after a timeout or the caller's
    // stop, but true for a closed engine as well, hence the second look at closed_.
    if (taken && !closed_)
        quietly([&] { ti = h.torrent_file(); });
    return ti;
}

// Finds the entry of a hash and opens a dropped torrent again from its remembered magnet, so it
// may block as long as open() does. Null for a malformed hash, one not opened before, or a failed
// reopening.
std::shared_ptr<Entry> EngineImpl::lookup(const Context& ctx, std::string_view hashIn)
{
    const auto parsed = parseHash(hashIn);
    if (!parsed)
        return nullptr;
    // Parsed and written out again, so that the text has the one form the tables are keyed by.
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
    // open() locks mu_ itself, so the block above has to end before this call.
    auto reopened = open(ctx, magnet);
    if (!reopened)
    {
        log::warn("reopening a dropped torrent", {{"hash", hashIn}, {"err", reopened.error().message}});
        return nullptr;
    }
    std::lock_guard lock(mu_);
    // Searched afresh, as the table may have changed since open() let go of the lock.
    auto it = torrents_.find(hash);
    return it == torrents_.end() ? nullptr : it->second;
}

Result<std::unique_ptr<Reader>> EngineImpl::stream(const Context& ctx, std::string_view hash, int file)
{
    auto en = lookup(ctx, hash);
    if (!en)
        return fail(Errc::NotFound, "torrent is not open");
    if (!streamableFile(*en->ti, file))
        return failf("no file {}", file);
    const lt::file_storage& fs = en->ti->files();
    const lt::file_index_t fi(file);
    std::string name;
    // Matched by id, not by position in the list; an id that isn't listed leaves the name empty.
    for (auto& f : describeTorrent(en->hash, *en->ti).files)
        if (f.id == file)
            name = std::move(f.path);
    auto r = std::make_unique<Reader>(
        std::make_shared<TorrentReaderHost>(shared_from_this(), en),
        ReaderFile{en->hash, file, std::move(name), fs.file_offset(fi), fs.file_size(fi), en->pieceLength});
    r->setReadahead(readahead_);
    {
        std::lock_guard lock(mu_);
        // A registered reader keeps reap() and close() from dropping the torrent. The table holds
        // a bare pointer that protectedRanges() follows under mu_, so readerClosed() has to take
        // it out before the Reader is destroyed.
        en->readers.insert(r.get());
        en->lastUsed = Clock::now();
        ++readerCount_;
    }
    return r;
}

void EngineImpl::setWindow(Entry& en, const Reader& r, std::optional<Window> w)
{
    // The engine:: prefix picks the free function; without it this method would call itself. After
    // shutdown a window no longer matters and is ignored.
    if (!closed_)
        engine::setWindow(en, r, w);
}

void EngineImpl::readerClosed(const Reader& r, const std::shared_ptr<Entry>& en)
{
    {
        std::lock_guard lock(mu_);
        // Counted down only if the reader was still registered, so a repeated call leaves
        // readerCount_ right.
        if (en->readers.erase(&r) > 0)
            --readerCount_;
        // Idle time runs from the last reader's end, not from the opening: after a two-hour film
        // the torrent still gets its full idleDropSecs.
        en->lastUsed = Clock::now();
    }
    // nullopt takes the reader's window away; what lingers of it is ended by reap().
    setWindow(*en, r, std::nullopt);
}

std::int64_t EngineImpl::readerReadahead(std::int64_t wanted) const
{
    // stream() counts a reader only after setting it up, so the count may still be 0 here and is
    // raised to 1.
    return effectiveReadahead(wanted, store_->capacity(), std::max(readerCount_.load(), 1));
}

void EngineImpl::forget(const std::shared_ptr<Entry>& en)
{
    // Several readers may miss evicted pieces at the same time: the first starts the recheck and
    // the others share it. The flag stays set until repairAfterRecheck() clears it.
    if (en->rechecking.exchange(true))
        return;
    ++rechecks_;
    // libtorrent has no public "we don't have this piece"; a recheck makes it ask the store for
    // every piece's hash, and the evicted ones come back as missing. Held pieces answer from the
    // remembered hash, so the recheck costs little more than the reconnect.
    quietly(
        [&]
        {
            // A torrent that reached "seeding" was paused by handleAlert(); it has to run again to
            // be checked and to fetch what is missing.
            en->h.resume();
            en->h.force_recheck();
        });
}

// Runs on the store's own task, through the callback set in start(). Positions are copied under
// mu_ and the ranges worked out after it is released. Torrents without readers contribute nothing.
RangeMap EngineImpl::protectedRanges()
{
    std::vector<TorrentReaders> torrents;
    int n = 0;
    {
        std::lock_guard lock(mu_);
        for (const auto& [_, en] : torrents_)
        {
            // Readers of all torrents share one store, so the number is a total: 2 on one torrent
            // and 1 on another make 3.
            n += static_cast<int>(en->readers.size());
            if (en->readers.empty())
                continue;
            TorrentReaders tr{en->key, en->pieceLength, {}};
            for (const Reader* r : en->readers)
                tr.readers.push_back({r->offset(), r->pos()});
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

// Unlike lookup() it doesn't reopen a dropped torrent: that one has 0 peers, as has a malformed
// hash.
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
    // Asking for the status waits for libtorrent's network thread, so mu_ is released first.
    quietly([&] { st = en->h.status(); });
    return st.num_peers;
}

// Each rate is the average since the previous call, whoever made it, so a torrent's first row
// shows 0 and two pollers shorten each other's interval. Entries are copied out first, because
// asking libtorrent waits for its network thread and mu_ must not be held for that.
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
                // Megabits per second: 5,000,000 bytes in 4 s are 5000000 * 8 / 4 / 1e6 = 10. Two
                // calls at the same instant leave the rate at 0 instead of dividing by zero.
                if (secs > 0)
                    rate = static_cast<double>(delta) * 8 / secs / 1e6;
            }
            en.lastBytes = st.total_payload_download;
            en.lastAt = now;
        }
        rows.push_back({s.en->hash, s.en->name, rate, st.num_peers, s.readers});
    }
    // The table goes by hash, an order that means nothing to a viewer.
    std::ranges::sort(rows, {}, &Status::name);
    return rows;
}

// Null for a torrent still waiting for its metadata, since open() makes the entry only after that.
std::shared_ptr<Entry> EngineImpl::entryOf(const lt::torrent_handle& h)
{
    std::lock_guard lock(mu_);
    for (const auto& [_, en] : torrents_)
        if (en->h == h)
            return en;
    return nullptr;
}

void EngineImpl::dropTorrent(const lt::torrent_handle& h)
{
    {
        // With the name gone, piece alerts still queued for this torrent find no key in
        // handleAlert() and are passed over.
        std::lock_guard lock(metaMu_);
        named_.erase(h);
    }
    quietly([&] { ses_->remove_torrent(h); });
}

void EngineImpl::alertLoop(std::stop_token stop)
{
    std::vector<lt::alert*> alerts;
    auto nextGate = Clock::now();
    while (!stop.stop_requested())
    {
        // Returns early when an alert comes; the 200 ms bound how long a stop request or the
        // upload gate has to wait on a quiet session.
        ses_->wait_for_alert(std::chrono::milliseconds(200));
        // Gating is needed only when there is an upload limit that isn't in force from the start,
        // and it runs about once a second.
        if (settings_.uploadKiB > 0 && !settings_.uploadLimitAtStart && Clock::now() >= nextGate)
        {
            gateUploads();
            nextGate = Clock::now() + std::chrono::seconds(1);
        }
        // The alerts belong to the session and are valid until the next pop_alerts, so each is
        // handled within this round and no pointer to one may be kept.
        ses_->pop_alerts(&alerts);
        for (lt::alert* a : alerts)
            handleAlert(a);
    }
}

void EngineImpl::handleAlert(lt::alert* a)
{
    AlertFacts facts{kindOf(a)};
    if (facts.kind == AlertKind::Other)
        return;
    // Null for alerts of the whole session, such as dropped alerts. The actions below that use ta
    // come from torrent alerts only.
    auto* ta = dynamic_cast<lt::torrent_alert*>(a);
    std::shared_ptr<Entry> en;
    if (ta != nullptr && (facts.kind == AlertKind::TorrentChecked || facts.kind == AlertKind::StateChanged))
    {
        // Looked up just for the two kinds whose action depends on it, as the search takes mu_ and
        // walks the table.
        en = entryOf(ta->handle);
        facts.open = en != nullptr;
        facts.rechecking = en && en->rechecking;
    }
    if (auto* sc = lt::alert_cast<lt::state_changed_alert>(a))
        facts.seeding = sc->state == lt::torrent_status::seeding;

    switch (alertAction(facts))
    {
    case AlertAction::TakeMetadata:
        takeMetadata(ta->handle);
        break;
    case AlertAction::MarkComplete:
    {
        // Copied out so that the store is called without metaMu_. A torrent that isn't named yet
        // has no key, and its piece is passed over.
        std::optional<TorrentKey> key;
        {
            std::lock_guard lock(metaMu_);
            if (auto it = named_.find(ta->handle); it != named_.end())
                key = it->second;
        }
        if (key)
            store_->markComplete(*key, static_cast<int>(lt::alert_cast<lt::piece_finished_alert>(a)->piece_index), true);
        break;
    }
    case AlertAction::RepairAfterRecheck:
        // en is set here, because this action is chosen only when facts.open is true.
        repairAfterRecheck(*en);
        break;
    case AlertAction::Pause:
        quietly([&] { ta->handle.pause(); });
        break;
    case AlertAction::Resync:
        resync();
        break;
    case AlertAction::LogError:
        log::warn("torrent storage error", {{"err", lt::alert_cast<lt::file_error_alert>(a)->error.message()}});
        break;
    case AlertAction::Ignore:
        break;
    }
}

// Has to bear repetition: it runs on the metadata alert and again from resync() for each torrent
// in the session.
void EngineImpl::takeMetadata(const lt::torrent_handle& h)
{
    std::shared_ptr<const lt::torrent_info> ti;
    quietly([&] { ti = h.torrent_file(); });
    if (!ti)
        return;
    const TorrentKey key = torrentKey(ti->info_hashes());
    // libtorrent registers the storage under its best hash of the moment; whichever that was,
    // the store names it by our key.
    store_->nameTorrent(ti->info_hashes().get_best(), key);
    store_->nameTorrent(h.info_hashes().get_best(), key);
    {
        // Entered only after the store knows the name, since awaitMetadata() takes the entry as
        // the sign that readers may start.
        std::lock_guard lock(metaMu_);
        // Only the first call goes on. On a repeat, the head priorities would overwrite those the
        // readers' windows have set since.
        if (!named_.emplace(h, key).second)
            return;
    }
    quietly([&] { h.prioritize_pieces(headPriorities(*ti)); });
    metaCv_.notify_all();
}

void EngineImpl::repairAfterRecheck(Entry& en)
{
    // A torrent that had become a seed lost its priorities with its piece picker.
    resendPriorities(en);
    // Peer lists keep a stale "finished" mark after a recheck, so known seeds are no connect
    // candidates; changing max_failcount makes them recount, and set_max_connections
    // re-evaluates whether the torrent wants peers.
    quietly(
        [&]
        {
            // Raised by one and put back, so 3 goes to 4 and then to 3 again: the recount happens
            // and the setting ends as it was.
            const int failcount = ses_->get_settings().get_int(lt::settings_pack::max_failcount);
            lt::settings_pack bump;
            bump.set_int(lt::settings_pack::max_failcount, failcount + 1);
            ses_->apply_settings(bump);
            bump.set_int(lt::settings_pack::max_failcount, failcount);
            ses_->apply_settings(bump);
            en.h.set_max_connections(-1);
            // A tracker answer gets the peers connected at once instead of at the connect
            // scheduler's next round.
            en.h.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
        });
    // Cleared before the wake: a woken reader that still misses its piece may call forget() at
    // once, and with the flag set that call would be ignored.
    en.rechecking = false;
    store_->wakeReaders();
}

void EngineImpl::resync()
{
    // Lost alerts: take libtorrent's view of every torrent again, metadata included (an open
    // waits for it).
    std::vector<lt::torrent_handle> handles;
    quietly([&] { handles = ses_->get_torrents(); });
    for (const auto& h : handles)
        takeMetadata(h);
    std::vector<std::shared_ptr<Entry>> all;
    {
        std::lock_guard lock(mu_);
        for (const auto& [_, en] : torrents_)
            all.push_back(en);
    }
    for (const auto& en : all)
    {
        lt::torrent_status st;
        // libtorrent fills in st.pieces only when query_pieces is asked for.
        quietly([&] { st = en->h.status(lt::torrent_handle::query_pieces); });
        for (int i = 0; i < st.pieces.size(); ++i)
            if (st.pieces.get_bit(lt::piece_index_t(i)))
                store_->markComplete(en->key, i, true);
    }
}

// Peers of all torrents are judged together because the unchoke slots belong to the session.
// gateStep() decides from their summary and the state kept in gate_ from the round before.
void EngineImpl::gateUploads()
{
    std::vector<lt::torrent_handle> handles;
    quietly([&] { handles = ses_->get_torrents(); });
    std::vector<PeerView> views;
    for (const auto& h : handles)
    {
        std::vector<lt::peer_info> peers;
        quietly([&] { h.get_peer_info(peers); });
        for (const auto& p : peers)
            views.push_back({bool(p.flags & lt::peer_info::remote_interested), bool(p.flags & lt::peer_info::seed),
                             bool(p.flags & lt::peer_info::choked)});
    }
    const GateStep step = gateStep(gate_, summarizePeers(views));
    gate_ = step.next;
    // Posted to the network thread in this order: limits before slots when opening, slots
    // before limits when closing.
    if (step.applyLimits)
    {
        // open() reads this flag and limits torrents added from now on; the loop covers those
        // already here. The limit is in bytes per second, so 100 KiB becomes 102400.
        uploadLimitsOn_ = true;
        for (const auto& h : handles)
            quietly([&] { h.set_upload_limit(settings_.uploadKiB * 1024); });
    }
    if (step.openSlots || step.closeSlots)
    {
        lt::settings_pack sp;
        sp.set_int(lt::settings_pack::unchoke_slots_limit, step.openSlots ? gateSlots : 0);
        ses_->apply_settings(sp);
    }
    if (step.liftLimits)
    {
        uploadLimitsOn_ = false;
        // To libtorrent 0 means no limit, not no upload.
        for (const auto& h : handles)
            quietly([&] { h.set_upload_limit(0); });
    }
}

void EngineImpl::reapLoop(std::stop_token stop)
{
    // The mutex guards no data; the interruptible wait just needs one. With a condition that stays
    // false, only the period or a stop request ends the wait.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Often enough to end lingering windows on time; the idle drop goes by its own clock.
    const auto period = std::min<Clock::duration>(settings_.reapInterval, std::chrono::seconds(1));
    while (!cv.wait_for(lock, stop, period, [] { return false; }))
    {
        // The wait returns false for a stop as well as for a full period, so the stop is checked
        // here, before another round begins.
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
            // An open reader keeps its torrent however long it pauses. The check and the removal
            // share one lock, so no reader can register between them.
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
    // Done after mu_ is released, on entries kept alive by the copied pointers.
    for (const auto& en : kept)
        endLinger(*en, now);
    finishDrops(dropped, "dropped idle torrent");
}

// Refuses while a reader is open, and returns true only if it removed the torrent. The magnet is
// kept, so a later lookup() can open it again.
bool EngineImpl::close(std::string_view hash)
{
    auto key = parseHash(hash);
    if (!key)
        return false;
    std::shared_ptr<Entry> en;
    {
        std::lock_guard lock(mu_);
        auto it = torrents_.find(hashText(*key));
        if (it == torrents_.end() || !it->second->readers.empty())
            return false;
        en = it->second;
        torrents_.erase(it);
    }
    finishDrops({en}, "closed torrent");
    return true;
}

// Expects entries that are already out of torrents_, and mu_ released. It runs on the reaper
// thread for idle drops and on the caller's for close().
void EngineImpl::finishDrops(const std::vector<std::shared_ptr<Entry>>& dropped, std::string_view why)
{
    for (const auto& en : dropped)
    {
        log::info(why, {{"name", en->name}});
        std::function<void(const std::string&)> onDropped;
        {
            // The callback is copied and called without the lock, so it may set another one
            // itself.
            std::lock_guard lock(onDroppedMu_);
            onDropped = onDropped_;
        }
        if (onDropped)
            onDropped(en->hash);
        dropTorrent(en->h);
    }
    // Most reaper rounds drop nothing and must not pay for the trim.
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
    // Releasing impl_ alone isn't enough: readers still open share the engine and would keep its
    // threads and session running.
    impl_->shutdown();
}

bool Engine::close(std::string_view hash)
{
    return impl_->close(hash);
}

Result<TorrentInfo> Engine::open(const Context& ctx, const std::string& magnet)
{
    return impl_->open(ctx, magnet);
}

// Asking about a dropped torrent opens it again, so this can block until its metadata arrives.
std::optional<TorrentInfo> Engine::info(const Context& ctx, std::string_view hash)
{
    auto en = impl_->lookup(ctx, hash);
    if (!en)
        return std::nullopt;
    return describeTorrent(en->hash, *en->ti);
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
    // There is no session after a failed start or a shutdown; the port then reads 0.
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
// Counts what the session holds, torrents still waiting for metadata included, which status()
// doesn't list.
int Engine::clientTorrents() const
{
    return impl_->ses_ ? static_cast<int>(impl_->ses_->get_torrents().size()) : 0;
}

} // namespace nemra::engine
