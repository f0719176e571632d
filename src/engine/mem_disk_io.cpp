/*
 * Serves libtorrent's disk interface from MemStore, so pieces are written, read and hashed in
 * memory without files. The session calls the async_ methods; reads, writes and clears reach the
 * store within the call itself, while hashing of pinned pieces goes to the single Hasher thread.
 * Results return through post, which queues the handler on the session's io_context. The storage
 * index libtorrent holds is the id the store gave in new_torrent, and it also keys pieceSize2_,
 * the table of v2 sizes that lives from new_torrent to remove_torrent.
 */
#include "engine/mem_disk_io.h"

#include <utility>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include <libtorrent/disk_buffer_holder.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/storage_defs.hpp>

#include "engine/mem_store.h"

namespace nemra::engine
{

namespace lt = libtorrent;

namespace
{

// One thread that hashes pinned piece buffers, so the network thread never hashes.
class Hasher
{
public:
    Hasher()
        : thread_([this](std::stop_token stop) { run(stop); })
    {
    }
    ~Hasher() { stop(); }

    void push(std::function<void()> job)
    {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

    // Called by abort and again by the destructor, so the join is skipped once the thread has been
    // joined. It blocks until the jobs already queued have run.
    void stop()
    {
        thread_.request_stop();
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    void run(std::stop_token stop)
    {
        while (true)
        {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                // Once a stop is requested, the wait returns whether jobs remain instead of
                // sleeping. The loop therefore empties the queue before it ends, and hash requests
                // queued before the stop still post their answers.
                if (!cv_.wait(lock, stop, [&] { return !jobs_.empty(); }))
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs with the lock released, so push does not wait for a whole piece to be hashed.
            job();
        }
    }

    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<std::function<void()>> jobs_;
    // Declared last: the thread starts in the constructor and uses the mutex, the condition
    // variable and the queue at once, so they must exist before it.
    std::jthread thread_;
};

// Per piece, the bytes at its end that belong to pad files (empty when there are none). Hybrid
// and v2 torrents pad every file up to the next piece; peers never send those zeros.
std::vector<int> padTails(const lt::file_storage& fs)
{
    std::vector<int> tails;
    const std::int64_t pieceLength = fs.piece_length();
    for (int i = 0; i < fs.num_files(); ++i)
    {
        const lt::file_index_t f(i);
        const std::int64_t size = fs.file_size(f);
        if (!fs.pad_file_at(f) || size <= 0)
            continue;
        const std::int64_t end = fs.file_offset(f) + size;
        if (end % pieceLength != 0 && end != fs.total_size())
            continue; // padding in the middle of a piece: not a layout libtorrent makes
        if (tails.empty())
            tails.assign(static_cast<std::size_t>(fs.num_pieces()), 0);
        // The end is exclusive, so end - 1 is the last padding byte. With pieces of 100, a pad
        // file at offset 130 of size 70 ends at 200: byte 199 lies in piece 1, start is 130, and
        // tails[1] grows by 70. Using end itself would name piece 2.
        const auto piece = static_cast<std::size_t>((end - 1) / pieceLength);
        // Padding that began in an earlier piece is counted only from the start of this one.
        const std::int64_t start = std::max(fs.file_offset(f), static_cast<std::int64_t>(piece) * pieceLength);
        tails[piece] += static_cast<int>(end - start);
    }
    return tails;
}

// Hashes of runs of zero bytes by length, computed once: absent pieces hash like this.
class ZeroHashes
{
public:
    lt::sha1_hash sha1(int len)
    {
        std::lock_guard lock(mu_);
        auto [it, fresh] = sha1_.try_emplace(len);
        if (fresh)
            it->second = lt::hasher(std::vector<char>(static_cast<std::size_t>(len)).data(), len).final();
        return it->second;
    }
    lt::sha256_hash sha256(int len)
    {
        std::lock_guard lock(mu_);
        auto [it, fresh] = sha256_.try_emplace(len);
        if (fresh)
            it->second = lt::hasher256(std::vector<char>(static_cast<std::size_t>(len)).data(), len).final();
        return it->second;
    }

private:
    std::mutex mu_;
    std::map<int, lt::sha1_hash> sha1_;
    std::map<int, lt::sha256_hash> sha256_;
};

// Both the disk interface and the allocator of the buffers it hands out: a disk_buffer_holder made
// in async_read comes back to free_disk_buffer of the same object. The lock mu_ guards pieceSize2_
// alone and is not held during calls into the store.
class MemDiskIO final : public lt::disk_interface, public lt::buffer_allocator_interface
{
public:
    MemDiskIO(lt::io_context& ioc, std::shared_ptr<MemStore> store)
        : ioc_(ioc)
        , store_(std::move(store))
    {
    }

    lt::storage_holder new_torrent(lt::storage_params const& p, std::shared_ptr<void> const&) override
    {
        const lt::file_storage& fs = p.files;
        std::vector<int> sizes(static_cast<std::size_t>(fs.num_pieces()));
        // Sizes come from libtorrent piece by piece because the last piece may be shorter than the
        // rest.
        for (int i = 0; i < fs.num_pieces(); ++i)
            sizes[i] = fs.piece_size(lt::piece_index_t(i));
        const int id = store_->openTorrent(p.info_hash, std::move(sizes), padTails(fs));
        {
            std::lock_guard lock(mu_);
            // A torrent without v2 hashes gets no entry, and pieceSize2 then answers 0 for it.
            if (fs.v2())
            {
                auto& s2 = pieceSize2_[id];
                s2.resize(static_cast<std::size_t>(fs.num_pieces()));
                for (int i = 0; i < fs.num_pieces(); ++i)
                    s2[i] = fs.piece_size2(lt::piece_index_t(i));
            }
        }
        // The holder owns the storage index: when it is destroyed or reset it calls remove_torrent
        // on this object, so the object must outlive it.
        return lt::storage_holder(lt::storage_index_t(id), *this);
    }

    void remove_torrent(lt::storage_index_t idx) override
    {
        store_->closeTorrent(static_cast<int>(idx));
        std::lock_guard lock(mu_);
        pieceSize2_.erase(static_cast<int>(idx));
    }

    void async_read(lt::storage_index_t storage, lt::peer_request const& r,
                    std::function<void(lt::disk_buffer_holder, lt::storage_error const&)> handler,
                    lt::disk_job_flags_t) override
    {
        // Exactly r.length bytes in a buffer of our own: a pointer into the store could be freed
        // by eviction while the peer connection still sends it.
        auto bytes = store_->copyOut(static_cast<int>(storage), static_cast<int>(r.piece), r.start, r.length);
        if (!bytes)
        {
            post(
                [h = std::move(handler)]() mutable {
                    h(lt::disk_buffer_holder{},
                      lt::storage_error(boost::asio::error::operation_aborted, lt::operation_t::file_read));
                });
            return;
        }
        // Ownership passes to the raw pointer here and to the disk_buffer_holder when the posted
        // handler runs; the holder later frees it through free_disk_buffer. A unique_ptr captured
        // in its place would make the lambda move-only.
        char* raw = bytes.release();
        post([this, raw, len = r.length, h = std::move(handler)]() mutable
             { h(lt::disk_buffer_holder(*this, raw, len), lt::storage_error{}); });
    }

    bool async_write(lt::storage_index_t storage, lt::peer_request const& r, char const* buf,
                     std::shared_ptr<lt::disk_observer>, std::function<void(lt::storage_error const&)> handler,
                     lt::disk_job_flags_t) override
    {
        // The store takes the bytes before this call returns, since buf belongs to the caller and
        // is not kept for later. The handler is posted only after that, so when libtorrent hears
        // of the write it has already been made.
        store_->write(static_cast<int>(storage), static_cast<int>(r.piece), r.start,
                      std::span<const char>(buf, static_cast<std::size_t>(r.length)));
        post([h = std::move(handler)] { h(lt::storage_error{}); });
        // Never ask peers to wait: memory overshoot is the eviction's business.
        return false;
    }

    void async_hash(lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
                    lt::disk_job_flags_t flags,
                    std::function<void(lt::piece_index_t, lt::sha1_hash const&, lt::storage_error const&)> handler) override
    {
        const int sid = static_cast<int>(storage);
        const int index = static_cast<int>(piece);
        // The pin keeps the piece's bytes available to the hash job, which runs later on another
        // thread while eviction may be at work.
        MemStore::Pinned pin = store_->pinForHash(sid, index);
        const bool wantV1 = bool(flags & lt::disk_interface::v1_hash);
        if (!pin.bytes)
        {
            // An absent piece answers as a missing file does: a recheck skips it as not had.
            // Hashes would not do: with no v2 piece layers (a hybrid torrent opened by its v1
            // hash) libtorrent keeps the block hashes it is given unverified, wrong ones for an
            // absent piece spoil the file's tree, and the held pieces of that file then fail
            // their v2 check while passing v1: "v1 and v2 hashes do not describe the same data".
            post(
                [h = std::move(handler), piece]
                {
                    h(piece, lt::sha1_hash{},
                      lt::storage_error(boost::system::errc::make_error_code(boost::system::errc::no_such_file_or_directory),
                                        lt::operation_t::file_read));
                });
            return;
        }
        // The remembered hash is enough only for a request for v1 alone; v2 block hashes need the
        // bytes.
        if (pin.known && wantV1 && v2.empty())
        {
            lt::sha1_hash known(pin.known->data());
            post([h = std::move(handler), piece, known] { h(piece, known, lt::storage_error{}); });
            return;
        }
        // Looked up now rather than in the job, because remove_torrent may erase the entry before
        // the job runs.
        const int size2 = v2.empty() ? 0 : pieceSize2(sid, index);
        // The job owns the pin, but v2 is only a view of the caller's array: the hashes are
        // written straight into it, so it has to stay alive until the handler is called.
        hasher_.push(
            [this, pin = std::move(pin), v2, wantV1, size2, sid, index, piece, h = std::move(handler)]() mutable
            {
                const auto& bytes = *pin.bytes;
                lt::sha1_hash sha1;
                if (wantV1)
                {
                    // The v1 hash covers the whole buffer, padding included, unlike the v2 hashes
                    // below, which stop at size2.
                    sha1 = lt::hasher(bytes.data(), static_cast<int>(bytes.size())).final();
                    std::array<char, 20> raw;
                    std::memcpy(raw.data(), sha1.data(), 20);
                    // Stored together with the version that was pinned, so the hash is tied to the
                    // bytes it was made from. A later request for v1 alone can then be answered
                    // through pin.known.
                    store_->rememberHash(sid, index, pin.version, raw);
                }
                for (std::size_t b = 0; b < v2.size(); ++b)
                {
                    const int off = static_cast<int>(b) * MemStore::blockSize;
                    // If blockSize is 16384 and size2 is 40000, blocks 0 and 1 are full, block 2
                    // covers 40000 - 32768 = 7232 bytes, and block 3 starts past the end, gets
                    // length 0 and is cleared. The max keeps the length from going negative.
                    const int len = std::min(MemStore::blockSize, std::max(0, size2 - off));
                    if (len <= 0)
                    {
                        v2[b].clear();
                        continue;
                    }
                    v2[b] = lt::hasher256(bytes.data() + off, len).final();
                }
                // Posted after the v2 array is filled, so the handler finds the hashes complete.
                // It runs on the io_context, not on the hasher thread.
                post([h = std::move(h), piece, sha1] { h(piece, sha1, lt::storage_error{}); });
            });
    }

    void async_hash2(lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
                     std::function<void(lt::piece_index_t, lt::sha256_hash const&, lt::storage_error const&)> handler) override
    {
        MemStore::Pinned pin = store_->pinForHash(static_cast<int>(storage), static_cast<int>(piece));
        // A v2 block hash covers the file's bytes only, never the padding after them.
        const int size2 = pieceSize2(static_cast<int>(storage), static_cast<int>(piece));
        // With no v2 entry size2 is 0, so such a torrent ends here at any offset. The check also
        // keeps the length computed below above zero.
        if (!pin.bytes || offset >= size2)
        {
            post([h = std::move(handler), piece] { h(piece, lt::sha256_hash{}, lt::storage_error{}); });
            return;
        }
        hasher_.push(
            [this, pin = std::move(pin), offset, size2, piece, h = std::move(handler)]() mutable
            {
                // The last block is cut to the file's bytes: with a blockSize of 16384, size2
                // 20000 and offset 16384 leave 3616 bytes to hash.
                const int len = std::min(MemStore::blockSize, size2 - offset);
                const auto hash = lt::hasher256(pin.bytes->data() + offset, len).final();
                post([h = std::move(h), piece, hash] { h(piece, hash, lt::storage_error{}); });
            });
    }

    void async_move_storage(lt::storage_index_t, std::string p, lt::move_flags_t,
                            std::function<void(lt::status_t, std::string const&, lt::storage_error const&)> handler) override
    {
        // There are no files to move, so the requested path is simply reported back as the new
        // one.
        post([h = std::move(handler), p = std::move(p)] { h(lt::status_t::no_error, p, lt::storage_error{}); });
    }

    void async_release_files(lt::storage_index_t, std::function<void()> handler) override
    {
        // The handler may be empty, and calling an empty std::function would throw on the
        // io_context.
        if (handler)
            post(std::move(handler));
    }

    void async_check_files(lt::storage_index_t storage, lt::add_torrent_params const*,
                           lt::aux::vector<std::string, lt::file_index_t>,
                           std::function<void(lt::status_t, lt::storage_error const&)> handler) override
    {
        // A fresh storage holds nothing to check. One that holds data is being rechecked, which
        // is how libtorrent learns which evicted pieces it no longer has.
        const auto status =
            store_->holdsData(static_cast<int>(storage)) ? lt::status_t::need_full_check : lt::status_t::no_error;
        // need_full_check makes libtorrent ask for the hash of each piece; held ones are then
        // confirmed by async_hash and absent ones fail there with "no such file".
        post([h = std::move(handler), status] { h(status, lt::storage_error{}); });
    }

    void async_stop_torrent(lt::storage_index_t, std::function<void()> handler) override
    {
        if (handler)
            post(std::move(handler));
    }

    void async_rename_file(lt::storage_index_t, lt::file_index_t index, std::string name,
                           std::function<void(std::string const&, lt::file_index_t, lt::storage_error const&)> handler) override
    {
        post([h = std::move(handler), index, name = std::move(name)] { h(name, index, lt::storage_error{}); });
    }

    void async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                            std::function<void(lt::storage_error const&)> handler) override
    {
        // Only answers; the storage itself is closed in remove_torrent.
        post([h = std::move(handler)] { h(lt::storage_error{}); });
    }

    void async_set_file_priority(
        lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
        std::function<void(lt::storage_error const&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler)
        override
    {
        // The priorities go back as they came, which tells libtorrent that they were accepted in
        // full.
        post([h = std::move(handler), prio = std::move(prio)]() mutable { h(lt::storage_error{}, std::move(prio)); });
    }

    void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                           std::function<void(lt::piece_index_t)> handler) override
    {
        // Cleared before the answer is posted, so blocks that arrive after the handler has run are
        // not wiped by this call.
        store_->clearPiece(static_cast<int>(storage), static_cast<int>(index));
        post([h = std::move(handler), index] { h(index); });
    }

    void update_stats_counters(lt::counters&) const override {}
    std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
    // Waits for the hasher to finish its queue, so the answers of those jobs are already on the
    // io_context when this returns.
    void abort(bool) override { hasher_.stop(); }
    // Nothing to submit: each async_ call starts its own work instead of collecting a batch.
    void submit_jobs() override {}
    void settings_updated() override {}

    // Must match the array allocation behind the buffer that async_read releases.
    void free_disk_buffer(char* b) override { delete[] b; }

private:
    // The bytes of a piece that v2 hashes cover (its file's share of it).
    int pieceSize2(int storage, int piece)
    {
        // Locked because the table is changed when torrents come and go. An unknown storage or a
        // piece out of range gives 0, which callers take as no v2 bytes to hash.
        std::lock_guard lock(mu_);
        auto it = pieceSize2_.find(storage);
        if (it != pieceSize2_.end() && piece >= 0 && piece < static_cast<int>(it->second.size()))
            return it->second[piece];
        return 0;
    }

    template <class F>
    void post(F&& f)
    {
        // asio::post never runs the function inside the call, so a handler cannot re-enter
        // libtorrent while it is still in the async_ method that was given it.
        boost::asio::post(ioc_, std::forward<F>(f));
    }

    lt::io_context& ioc_;
    std::shared_ptr<MemStore> store_;
    std::mutex mu_;
    std::map<int, std::vector<int>> pieceSize2_;
    ZeroHashes zeros_;
    // Declared last, so it is destroyed first: its destructor joins the thread while the store,
    // the lock and the io_context reference used by the jobs are still there.
    Hasher hasher_;
};

} // namespace

lt::disk_io_constructor_type memDiskConstructor(std::shared_ptr<MemStore> store)
{
    // The store is captured by value, so the constructor function and the disk object made from it
    // share ownership with the caller.
    return [store](lt::io_context& ioc, lt::settings_interface const&, lt::counters&)
    {
        return std::make_unique<MemDiskIO>(ioc, store);
    };
}

} // namespace nemra::engine
