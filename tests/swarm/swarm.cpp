/*
 * Runs libtorrent sessions whose payload is computed on demand instead of stored. Peer::add hashes
 * the generated bytes into a torrent, records the content in the Store under its info-hash and
 * only then hands the torrent to the session. The session's disk object finds that record in
 * new_torrent and afterwards answers reads and hash requests by generating the same bytes again.
 * The Store is shared between the caller's thread and the session, so its maps are used under its
 * mutex.
 */
#include "swarm/swarm.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>

#include <boost/asio/post.hpp>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

namespace nemra::test
{

namespace lt = libtorrent;

namespace
{

// Scrambles 64 bits so that neighbouring inputs, such as consecutive word indexes, give unrelated
// outputs. Each step is reversible, so distinct inputs stay distinct; unsigned overflow simply
// wraps.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

} // namespace

// The content is a sequence of 8-byte words, each computed from its index alone, so a range comes
// out the same however it is split. For pos 13 and 10 bytes, the first pass takes 3 bytes from
// offset 5 of word 1, the second 7 bytes from the start of word 2.
void fillPattern(std::uint64_t seed, int file, std::int64_t pos, std::span<char> out, std::int64_t period)
{
    const std::uint64_t base = mix(seed * 1000003ULL + static_cast<std::uint64_t>(file));
    std::size_t i = 0;
    while (i < out.size())
    {
        std::int64_t p = pos + static_cast<std::int64_t>(i);
        // The position wraps once per word, not per byte, so the repetition is exact for periods
        // divisible by 8.
        if (period > 0)
            p %= period;
        const std::uint64_t word = mix(base ^ static_cast<std::uint64_t>(p / 8));
        const int from = static_cast<int>(p % 8);
        const std::size_t n = std::min<std::size_t>(8 - from, out.size() - i);
        std::memcpy(out.data() + i, reinterpret_cast<const char*>(&word) + from, n);
        i += n;
    }
}

// Regenerates the expected bytes and compares. The result is a position in the file, not an index
// into got: with pos 1000, a difference at got[5] returns 1005. An empty span gives -1.
std::int64_t firstMismatch(std::uint64_t seed, int file, std::int64_t pos, std::span<const char> got, std::int64_t period)
{
    std::vector<char> want(got.size());
    fillPattern(seed, file, pos, want, period);
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return pos + static_cast<std::int64_t>(i);
    return -1;
}

// Generated content per storage; writes are counted and dropped.
struct Peer::Store
{
    // What is needed to regenerate a torrent's bytes: the file layout plus the pattern's seed and
    // period.
    struct Content
    {
        lt::file_storage fs;
        std::uint64_t seed = 1;
        std::int64_t period = 0;
    };
    std::mutex mu;
    // Filled by Peer::add before the session learns of the torrent; new_torrent copies the entry
    // into byStorage, where later disk calls look it up by storage index.
    std::map<lt::sha1_hash, Content> byHash;
    std::map<int, Content> byStorage;
    int next = 0;

    // Fills out with the bytes of a piece from offset on, which may span several files. With files
    // of 10 and 20 bytes, 10 bytes from offset 5 of piece 0 are the last 5 of file 0, then the
    // first 5 of file 1. It takes no lock, so callers pass their own copy of the content.
    void generate(const Content& c, lt::piece_index_t piece, int offset, std::span<char> out)
    {
        std::int64_t done = 0;
        for (const auto& slice : c.fs.map_block(piece, offset, static_cast<std::int64_t>(out.size())))
        {
            const auto part = out.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(slice.size));
            if (c.fs.pad_file_at(slice.file_index))
                std::ranges::fill(part, '\0');
            else
                fillPattern(c.seed, static_cast<int>(slice.file_index), slice.offset, part, c.period);
            done += slice.size;
        }
    }
};

namespace
{

// The disk back end of a Peer. Completion handlers are posted to the io_context instead of being
// called inside the request, so libtorrent is not re-entered from its own call. It is also the
// allocator that read buffers are returned to.
class GenDiskIO final : public lt::disk_interface, public lt::buffer_allocator_interface
{
public:
    GenDiskIO(lt::io_context& ioc, std::shared_ptr<Peer::Store> store)
        : ioc_(ioc)
        , store_(std::move(store))
    {
    }

    lt::storage_holder new_torrent(lt::storage_params const& p, std::shared_ptr<void> const&) override
    {
        std::lock_guard lock(store_->mu);
        const int id = store_->next++;
        auto it = store_->byHash.find(p.info_hash);
        Peer::Store::Content c;
        // A hash that Peer::add has not recorded falls back to the torrent's own layout with the
        // default seed 1 and no period.
        if (it != store_->byHash.end())
            c = it->second;
        else
            c.fs = p.files;
        store_->byStorage[id] = c;
        // The holder calls remove_torrent when it is destroyed, which drops the byStorage entry.
        // Ids are not reused, as next only grows.
        return lt::storage_holder(lt::storage_index_t(id), *this);
    }
    void remove_torrent(lt::storage_index_t idx) override
    {
        std::lock_guard lock(store_->mu);
        store_->byStorage.erase(static_cast<int>(idx));
    }
    void async_read(lt::storage_index_t idx, lt::peer_request const& r,
                    std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> h, lt::disk_job_flags_t) override
    {
        // Copied under the lock so that generating the bytes happens outside it. at() throws for
        // an index that is not registered.
        Peer::Store::Content c;
        {
            std::lock_guard lock(store_->mu);
            c = store_->byStorage.at(static_cast<int>(idx));
        }
        char* buf = new char[static_cast<std::size_t>(r.length)];
        store_->generate(c, r.piece, r.start, std::span<char>(buf, static_cast<std::size_t>(r.length)));
        // The holder takes ownership of buf and gives it back through free_disk_buffer, whose
        // delete[] matches the new[] above.
        boost::asio::post(ioc_, [this, buf, len = r.length, h = std::move(h)]() mutable
                          { h(lt::disk_buffer_holder(*this, buf, len), lt::storage_error{}); });
    }
    bool async_write(lt::storage_index_t, lt::peer_request const&, char const*, std::shared_ptr<lt::disk_observer>,
                     std::function<void(lt::storage_error const&)> h, lt::disk_job_flags_t) override
    {
        boost::asio::post(ioc_, [h = std::move(h)] { h(lt::storage_error{}); });
        // False tells libtorrent that the write queue is not full, so the peer need not pause and
        // the observer is not needed.
        return false;
    }
    void async_hash(lt::storage_index_t idx, lt::piece_index_t piece, lt::span<lt::sha256_hash>, lt::disk_job_flags_t,
                    std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)> h) override
    {
        // Whatever arrived was thrown away: answer with what the content is, so the piece passes.
        Peer::Store::Content c;
        {
            std::lock_guard lock(store_->mu);
            c = store_->byStorage.at(static_cast<int>(idx));
        }
        // The last piece may be shorter; its hash must cover just its real length to equal the one
        // in the torrent.
        std::vector<char> buf(static_cast<std::size_t>(c.fs.piece_size(piece)));
        store_->generate(c, piece, 0, buf);
        const auto sha1 = lt::hasher(buf.data(), static_cast<int>(buf.size())).final();
        boost::asio::post(ioc_, [h = std::move(h), piece, sha1] { h(piece, sha1, lt::storage_error{}); });
    }
    void async_hash2(lt::storage_index_t, lt::piece_index_t piece, int, lt::disk_job_flags_t,
                     std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)> h) override
    {
        boost::asio::post(ioc_, [h = std::move(h), piece] { h(piece, lt::sha256_hash{}, lt::storage_error{}); });
    }
    void async_move_storage(lt::storage_index_t, std::string p, lt::move_flags_t,
                            std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> h) override
    {
        boost::asio::post(ioc_, [h = std::move(h), p] { h(lt::status_t::no_error, p, lt::storage_error{}); });
    }
    void async_release_files(lt::storage_index_t, std::function<void()> h) override
    {
        // The handler may be empty, and calling an empty std::function would throw.
        if (h)
            boost::asio::post(ioc_, std::move(h));
    }
    void async_check_files(lt::storage_index_t, lt::add_torrent_params const*, lt::aux::vector<std::string, lt::file_index_t>,
                           std::function<void(lt::status_t, lt::storage_error const&)> h) override
    {
        // Success here accepts the resume data, so the pieces that Peer::add marked as present
        // count without being hashed.
        boost::asio::post(ioc_, [h = std::move(h)] { h(lt::status_t::no_error, lt::storage_error{}); });
    }
    void async_stop_torrent(lt::storage_index_t, std::function<void()> h) override
    {
        if (h)
            boost::asio::post(ioc_, std::move(h));
    }
    void async_rename_file(lt::storage_index_t, lt::file_index_t i, std::string n,
                           std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> h) override
    {
        boost::asio::post(ioc_, [h = std::move(h), i, n] { h(n, i, lt::storage_error{}); });
    }
    // Like the move and rename above, this only reports success, as there are no files to touch.
    void async_delete_files(lt::storage_index_t, lt::remove_flags_t, std::function<void(lt::storage_error const&)> h) override
    {
        boost::asio::post(ioc_, [h = std::move(h)] { h(lt::storage_error{}); });
    }
    void async_set_file_priority(
        lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
        std::function<void(lt::storage_error const&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> h) override
    {
        // Hands the requested priorities back unchanged, as if they had been applied.
        boost::asio::post(ioc_, [h = std::move(h), prio]() mutable { h(lt::storage_error{}, std::move(prio)); });
    }
    void async_clear_piece(lt::storage_index_t, lt::piece_index_t i, std::function<void(lt::piece_index_t)> h) override
    {
        boost::asio::post(ioc_, [h = std::move(h), i] { h(i); });
    }
    void update_stats_counters(lt::counters&) const override {}
    std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
    void abort(bool) override {}
    void submit_jobs() override {}
    void settings_updated() override {}
    void free_disk_buffer(char* b) override { delete[] b; }

private:
    lt::io_context& ioc_;
    std::shared_ptr<Peer::Store> store_;
};

} // namespace

lt::settings_pack loopbackSessionSettings()
{
    lt::settings_pack sp;
    // Port 0 gives each session a free port of its own, so many can run side by side; port()
    // reports the one chosen.
    sp.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    sp.set_bool(lt::settings_pack::enable_dht, false);
    sp.set_bool(lt::settings_pack::enable_lsd, false);
    sp.set_bool(lt::settings_pack::enable_upnp, false);
    sp.set_bool(lt::settings_pack::enable_natpmp, false);
    sp.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    sp.set_bool(lt::settings_pack::enable_incoming_utp, false);
    sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::error);
    return sp;
}

Peer::Peer()
    : Peer(Options{})
{
}

Peer::Peer(Options opt)
    : store_(std::make_shared<Store>())
    , seed_(opt.seed)
{
    lt::settings_pack sp = loopbackSessionSettings();
    // In milliseconds, while the reconnect time below is in seconds: periodic work runs about ten
    // times a second and a lost peer can be retried after about one second.
    sp.set_int(lt::settings_pack::tick_interval, 100);
    sp.set_int(lt::settings_pack::min_reconnect_time, 1);
    lt::session_params params(sp);
    // The factory captures its own shared_ptr, so the disk object keeps the Store alive without
    // referring to this Peer.
    auto store = store_;
    params.disk_io_constructor = [store](lt::io_context& ioc, lt::settings_interface const&, lt::counters&)
    {
        return std::make_unique<GenDiskIO>(ioc, store);
    };
    // This drops the metadata extension as well as peer exchange, so such a peer cannot supply the
    // torrent's metadata to someone who has only a magnet.
    if (!opt.extensions)
        params.extensions.clear();
    ses_ = std::make_unique<lt::session>(std::move(params));
}

Peer::~Peer() = default;

namespace
{

// BitTorrent v2 fixes the leaves of its hash trees at 16 KiB of data.
constexpr int blockSize = 16 * 1024;

// Root of a complete binary tree over `leaves` (a power of two of them).
lt::sha256_hash merkleRoot(std::vector<lt::sha256_hash> leaves)
{
    // Each pass halves the level in place: 4 hashes become 2, then 1. Writing entry i is harmless
    // because entries 2i and 2i+1 have been read by then. A single leaf is its own root; an empty
    // vector is not allowed.
    while (leaves.size() > 1)
    {
        for (std::size_t i = 0; i < leaves.size() / 2; ++i)
        {
            lt::hasher256 h;
            h.update(leaves[2 * i].data(), static_cast<int>(leaves[2 * i].size()));
            h.update(leaves[2 * i + 1].data(), static_cast<int>(leaves[2 * i + 1].size()));
            leaves[i] = h.final();
        }
        leaves.resize(leaves.size() / 2);
    }
    return leaves.front();
}

// The v2 hashes of one file: per piece, the root of the tree over its 16 KiB blocks, padded with
// zero hashes to a whole piece (to the next power of two for a file smaller than one piece).
void setFileHashes2(lt::create_torrent& ct, lt::file_index_t file, std::uint64_t seed, std::int64_t period)
{
    const lt::file_storage& fs = ct.files();
    const std::int64_t size = fs.file_size(file);
    const std::int64_t pieceLength = ct.piece_length();
    const auto fileBlocks = static_cast<std::size_t>((size + blockSize - 1) / blockSize);
    // With 64 KiB pieces a tree has 4 leaves. A 100 KiB file gets two such trees, the second with
    // 3 data blocks and one zero hash; a 20 KiB file has 2 blocks and a tree of just 2 leaves.
    std::size_t leaves = pieceLength / blockSize;
    if (size < pieceLength)
        leaves = std::bit_ceil(std::max<std::size_t>(fileBlocks, 1));
    std::vector<char> buf(blockSize);
    for (std::int64_t start = 0, piece = 0; start < size; start += pieceLength, ++piece)
    {
        std::vector<lt::sha256_hash> hashes(leaves);
        for (std::size_t b = 0; b < leaves && start + static_cast<std::int64_t>(b) * blockSize < size; ++b)
        {
            const std::int64_t at = start + static_cast<std::int64_t>(b) * blockSize;
            // The file's last block is hashed at its real length. Only missing blocks are padded,
            // and with zero hashes, not with hashes of zero bytes.
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(blockSize, size - at));
            fillPattern(seed, static_cast<int>(file), at, std::span(buf).first(n), period);
            hashes[b] = lt::hasher256(buf.data(), static_cast<int>(n)).final();
        }
        // The piece number counts from the start of this file, not of the torrent.
        ct.set_hash2(file, static_cast<lt::piece_index_t::diff_type>(piece), merkleRoot(std::move(hashes)));
    }
}

lt::create_flags_t createFlags(TorrentVersion v)
{
    switch (v)
    {
    case TorrentVersion::V1:
        return lt::create_torrent::v1_only;
    case TorrentVersion::V2:
        return lt::create_torrent::v2_only;
    case TorrentVersion::Hybrid:
        break;
    }
    // No flags means hybrid.
    return {};
}

std::string hex(const char* bytes, std::size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
    {
        // Where char is signed, a byte such as 0xe3 would be negative and index outside digits; as
        // unsigned it gives e, then 3.
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace

std::shared_ptr<const lt::torrent_info> Peer::add(const SwarmTorrent& t)
{
    lt::file_storage files;
    // Only a lone file with an empty path makes a single-file torrent; a lone file with a path
    // still goes into a folder named after the torrent.
    if (t.files.size() == 1 && t.files[0].path.empty())
        files.add_file(t.name, t.files[0].size);
    else
        for (const auto& f : t.files)
            files.add_file(t.name + "/" + f.path, f.size);
    lt::create_torrent ct(files, t.pieceLength, createFlags(t.version));
    // For v2 and hybrid torrents the constructor has put the files in canonical order with pad
    // files between them.
    const lt::file_storage& fs = ct.files();
    Store::Content c{fs, t.seed, t.period};
    // Pad files and empty files have no v2 hashes to set. The index passed on is the one in fs,
    // which may differ from the order in t.files, and the pattern depends on it.
    if (t.version != TorrentVersion::V1)
        for (int f = 0; f < fs.num_files(); ++f)
            if (!fs.pad_file_at(lt::file_index_t(f)) && fs.file_size(lt::file_index_t(f)) > 0)
                setFileHashes2(ct, lt::file_index_t(f), t.seed, t.period);
    // Piece hashes can be reused only when whole pieces repeat: one file, and a period that is a
    // multiple of the piece length. With 64 KiB pieces and a 128 KiB period the phases alternate
    // between 0 and 65536, so just two full pieces are hashed, however large the file.
    const bool repeats = t.period > 0 && t.files.size() == 1 && t.period % t.pieceLength == 0;
    std::map<std::int64_t, lt::sha1_hash> seen;
    std::vector<char> buf;
    for (int i = 0; i < ct.num_pieces() && t.version != TorrentVersion::V2; ++i)
    {
        const lt::piece_index_t p(i);
        const int size = fs.piece_size(p);
        // The cast comes before the multiplication because offsets in huge torrents overflow an
        // int. max() avoids a division by zero when there is no period.
        const std::int64_t phase = static_cast<std::int64_t>(i) * t.pieceLength % std::max<std::int64_t>(t.period, 1);
        // A shorter last piece is hashed on its own, as a cached hash covers a full piece.
        if (repeats && size == t.pieceLength)
            if (auto it = seen.find(phase); it != seen.end())
            {
                ct.set_hash(p, it->second);
                continue;
            }
        buf.resize(static_cast<std::size_t>(size));
        store_->generate(c, p, 0, buf);
        const auto h = lt::hasher(buf.data(), size).final();
        if (repeats && size == t.pieceLength)
            seen[phase] = h;
        ct.set_hash(p, h);
    }
    std::vector<char> torrent;
    // Encoding and parsing again yields the torrent_info, with its info-hashes, that a reader of
    // the .torrent file would get.
    lt::bencode(std::back_inserter(torrent), ct.generate());
    auto ti = std::make_shared<lt::torrent_info>(torrent, lt::from_span);
    add(ti, t);
    return ti;
}

void Peer::add(std::shared_ptr<const lt::torrent_info> ti, const SwarmTorrent& t)
{
    {
        // The record must exist before add_torrent, which leads to new_torrent looking it up. The
        // lock ends first, since new_torrent takes it too and add_torrent waits for the session.
        // Only seed and period come from t; the layout comes from ti.
        std::lock_guard lock(store_->mu);
        store_->byHash[ti->info_hashes().get_best()] = Store::Content{ti->files(), t.seed, t.period};
    }
    lt::add_torrent_params atp;
    atp.ti = std::make_shared<lt::torrent_info>(*ti);
    atp.save_path = ".";
    // Starts the torrent at once and keeps libtorrent's queueing from pausing it.
    atp.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
    if (seed_)
    {
        // Taken as resume data: the generated content needs no check.
        atp.have_pieces.resize(ti->num_pieces(), true);
    }
    ses_->add_torrent(std::move(atp));
}

void Peer::connect(const lt::torrent_info& ti, int port)
{
    // The torrent must already have been added to this Peer, as the lookup uses the hash it was
    // recorded under.
    auto h = ses_->find_torrent(ti.info_hashes().get_best());
    h.connect_peer(lt::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
}

int Peer::port() const
{
    return ses_->listen_port();
}

std::string Peer::magnet(const lt::torrent_info& ti) const
{
    // The x.pe part names this peer directly; with DHT and local discovery off, the link would
    // otherwise lead to nobody.
    return lt::make_magnet_uri(ti) + "&x.pe=127.0.0.1:" + std::to_string(port());
}

// Meant for v1 and hybrid torrents, as a v2-only torrent has no v1 hash to write.
std::string Peer::magnetV1(const lt::torrent_info& ti) const
{
    const auto& v1 = ti.info_hashes().v1;
    return "magnet:?xt=urn:btih:" + hex(v1.data(), v1.size()) + "&x.pe=127.0.0.1:" + std::to_string(port());
}

std::string Peer::magnetV2(const lt::torrent_info& ti) const
{
    const auto& v2 = ti.info_hashes().v2;
    // A btmh value is a multihash: 12 stands for SHA-256 and 20 is the length, 32 bytes in
    // hexadecimal.
    return "magnet:?xt=urn:btmh:1220" + hex(v2.data(), v2.size()) + "&x.pe=127.0.0.1:" + std::to_string(port());
}

std::int64_t Peer::payloadDownloaded(const lt::torrent_info& ti) const
{
    auto h = ses_->find_torrent(ti.info_hashes().get_best());
    // Zero can mean either that nothing has arrived or that the torrent is not in this session.
    return h.is_valid() ? h.status().total_payload_download : 0;
}

std::int64_t Peer::payloadFrom(const lt::torrent_info& ti, int port) const
{
    auto h = ses_->find_torrent(ti.info_hashes().get_best());
    if (!h.is_valid())
        return 0;
    std::vector<lt::peer_info> peers;
    h.get_peer_info(peers);
    std::int64_t total = 0;
    // Matches the remote port, so it counts connections made to the peer's listening port. One
    // that the peer opened itself comes from another port and is left out, and a closed connection
    // no longer contributes.
    for (const auto& p : peers)
        if (p.ip.port() == port)
            total += p.total_download;
    return total;
}

std::string unknownMagnet(int port)
{
    // The hash is a fixed made-up value, so a client that contacts the peer at port finds no such
    // torrent there.
    return "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=nothing&x.pe=127.0.0.1:" + std::to_string(port);
}

} // namespace nemra::test
