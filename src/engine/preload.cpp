/*
 * Reads the end and then the start of a file through an engine Reader so that those pieces land in
 * the store. preload() registers a Run under hash and file index and starts a detached thread,
 * which adds to the Run's byte count as it reads; status() reports from the same Run. State is
 * shared by the Preloader and its threads, with mu guarding the map and the task count. The
 * destructor cancels the root context and waits for that count to reach zero.
 */
#include "engine/preload.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"

namespace nemra::engine
{

namespace
{

std::string keyOf(std::string_view hash, int file)
{
    return fmt::format("{}/{}", hash, file);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    // The casts matter because std::tolower is undefined for negative char values.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

} // namespace

nlohmann::ordered_json toJson(const PreloadStatus& s)
{
    nlohmann::ordered_json j;
    j["done"] = s.done;
    j["total"] = s.total;
    j["ready"] = s.ready;
    j["peers"] = s.peers;
    if (!s.error.empty())
        j["error"] = s.error;
    return j;
}

// The head is served first and the tail gets what is left, so the two never overlap. With limits
// of 8 and 2, a size of 9 would give 8 and 1. A negative size counts as 0.
PreloadSizes preloadSizes(std::int64_t fileSize)
{
    PreloadSizes p;
    fileSize = std::max<std::int64_t>(fileSize, 0);
    p.head = std::min(fileSize, kPreloadHead);
    p.tail = std::min(fileSize - p.head, kPreloadTail);
    p.total = p.head + p.tail;
    return p;
}

namespace
{

struct Run
{
    std::int64_t total = 0;
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> failed{false};
    mutable std::mutex errMu;
    std::optional<Error> err;
    Context ctx;
    std::string hash; // lower case, as the engine writes it

    explicit Run(Context c)
        : ctx(std::move(c))
    {
    }

    void fail(Error e)
    {
        std::lock_guard lock(errMu);
        err = std::move(e);
        // Set after err, so a status() call that sees the flag also finds the error.
        failed = true;
    }
};

// Reads [start, start+length) of the file and throws the bytes away; the pieces stay in the store.
Result<void> fetchRange(Reader& r, Run& run, std::vector<char>& buf, std::int64_t start, std::int64_t length)
{
    if (length <= 0)
        return {};
    if (auto s = r.seek(start, Reader::Whence::Start); !s)
        return std::unexpected(s.error());
    std::int64_t left = length;
    while (left > 0)
    {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
        auto n = r.read(run.ctx, std::span<char>(buf.data(), want));
        if (!n)
            return std::unexpected(n.error());
        // Zero bytes before the range is done must end the loop, which would otherwise spin
        // without progress.
        if (*n == 0)
            return nemra::fail("unexpected EOF");
        run.done += static_cast<std::int64_t>(*n);
        left -= static_cast<std::int64_t>(*n);
    }
    return {};
}

} // namespace

struct Preloader::State
{
    Options options;
    Context root = Context::background().withCancel(); // parent of every run: ends them all at once
    mutable std::mutex mu;
    std::map<std::string, std::shared_ptr<Run>, std::less<>> runs;
    std::condition_variable tasksDone;
    int tasks = 0;
};

namespace
{

// The reaper names the hash in lower case while keys keep the caller's spelling; a key in
// capitals would otherwise outlive its torrent and pass for a finished preload.
void forget(Preloader::State& s, std::string_view hash)
{
    // The slash ends the hash, so a hash that is merely the beginning of another does not match
    // its keys.
    const std::string prefix = std::string(hash) + "/";
    std::lock_guard lock(s.mu);
    // This only removes map entries; a thread still at work keeps its Run alive through its own
    // pointer.
    std::erase_if(s.runs, [&](const auto& kv) { return startsWithNoCase(kv.first, prefix); });
}

} // namespace

Preloader::Preloader(Engine& engine)
    : Preloader(engine, Options{})
{
}

Preloader::Preloader(Engine& engine, Options options)
    : engine_(engine)
    , s_(std::make_shared<State>())
{
    s_->options = std::move(options);
    // The callback holds State weakly, so it neither keeps it alive nor touches it once it is
    // gone.
    std::weak_ptr<State> weak = s_;
    engine_.onDropped(
        [weak](const std::string& hash)
        {
            if (auto s = weak.lock())
                forget(*s, hash);
        });
}

Preloader::~Preloader()
{
    // Order matters: the callback is removed, then cancelling the root ends the runs, and only
    // then does the wait for their threads make sense.
    engine_.onDropped(nullptr);
    s_->root.cancel();
    std::unique_lock lock(s_->mu);
    s_->tasksDone.wait(lock, [&] { return s_->tasks == 0; });
}

Result<void> Preloader::preload(const Context&, std::string_view hash, int file)
{
    const std::string key = keyOf(hash, file);
    {
        std::lock_guard lock(s_->mu);
        auto it = s_->runs.find(key);
        // A running or finished preload is kept and the call succeeds at once; a failed one is
        // started anew.
        if (it != s_->runs.end() && !it->second->failed)
            return {};
    }

    // Detached from the caller: the window's request ends long before the preload does.
    Context ctx = s_->root.withTimeout(s_->options.limit);
    auto reader = engine_.stream(ctx, hash, file);
    if (!reader)
    {
        ctx.cancel();
        return std::unexpected(reader.error());
    }

    const PreloadSizes sizes = preloadSizes((*reader)->size());
    auto run = std::make_shared<Run>(ctx);
    run->total = sizes.total;
    run->hash = (*reader)->hash();
    {
        // The lock was not held while the stream was opened, so the map has to be checked again.
        std::lock_guard lock(s_->mu);
        auto it = s_->runs.find(key);
        if (it != s_->runs.end() && !it->second->failed)
        {
            // Another request started the same preload meanwhile: keep that one.
            ctx.cancel();
            return {};
        }
        s_->runs[key] = run;
        // Counted before the thread starts, so the destructor cannot miss it.
        ++s_->tasks;
    }

    std::thread(
        [s = s_, run, r = std::move(*reader), sizes, file]() mutable
        {
            std::vector<char> buf(kPreloadBuffer);
            // The tail first: players look there for the index right after the first bytes.
            auto res = fetchRange(*r, *run, buf, r->size() - sizes.tail, sizes.tail);
            if (res)
                res = fetchRange(*r, *run, buf, 0, sizes.head);
            if (!res)
            {
                if (!res.error().is(Errc::Canceled))
                    log::warn("preload failed",
                              {{"hash", run->hash}, {"file", std::to_string(file)}, {"err", res.error().message}});
                run->fail(res.error());
            }
            (void)r->close();
            // The reader must be gone before the count falls, because at zero the destructor
            // returns and the engine may go away.
            r.reset();
            run->ctx.cancel();
            std::lock_guard lock(s->mu);
            --s->tasks;
            s->tasksDone.notify_all();
        })
        .detach();
    return {};
}

std::optional<PreloadStatus> Preloader::status(std::string_view hash, int file) const
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(s_->mu);
        auto it = s_->runs.find(keyOf(hash, file));
        if (it == s_->runs.end())
            return std::nullopt;
        run = it->second;
    }
    PreloadStatus st;
    st.done = run->done.load();
    st.total = run->total;
    // An empty file has total 0 and is ready from the start.
    st.ready = st.done >= st.total;
    // Asked with mu released, since the engine's drop callback takes that lock in forget().
    st.peers = s_->options.peers ? s_->options.peers(run->hash) : engine_.peers(run->hash);
    if (run->failed)
    {
        std::lock_guard lock(run->errMu);
        if (run->err)
            st.error = run->err->is(Errc::DeadlineExceeded) ? "no data from peers" : run->err->message;
    }
    return st;
}

// The entry goes first, so a later status() finds nothing and a later preload() starts afresh; the
// thread then ends through its cancelled context. An unknown key is ignored.
void Preloader::cancel(std::string_view hash, int file)
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(s_->mu);
        auto it = s_->runs.find(keyOf(hash, file));
        if (it == s_->runs.end())
            return;
        run = std::move(it->second);
        s_->runs.erase(it);
    }
    run->ctx.cancel();
}

void Preloader::forgetTorrent(std::string_view hash)
{
    forget(*s_, hash);
}

} // namespace nemra::engine
