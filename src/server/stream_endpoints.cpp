/*
 * Opens torrents, reports on them, preloads their files and streams them as byte ranges. open()
 * turns a source into a magnet and the magnet into an open torrent; the other endpoints name a
 * torrent by its hash, and those that need a file parse its index before the engine or the
 * preloader is asked. stream() and tracks() both take a reader from the engine but differ in who
 * closes it: a streamed reply owns its reader until the body is dropped, while tracks() closes its
 * own before replying.
 */
#include "server/stream_endpoints.h"

#include <charconv>
#include <chrono>
#include <memory>
#include <span>

#include "http/content_type.h"
#include "http/range_body.h"
#include "media/byte_stream.h"
#include "media/tracks.h"

namespace nemra::server
{

namespace
{

using namespace std::chrono_literals;

// One limit for both steps of open(): if finding the magnet takes 50 s, the engine has 70 s left.
constexpr auto kOpenLimit = 120s;
constexpr auto kTracksLimit = 30s;

// The engine's reader as a ranged reply body. The reader belongs to the reply: it is closed
// when the body is dropped, which the transport does when the reply ends or the client goes
// away, so the torrent turns idle again once nobody reads it.
class ReaderSource : public http::SeekableSource
{
public:
    ReaderSource(std::unique_ptr<engine::Reader> reader, Context ctx)
        : reader_(std::move(reader))
        , ctx_(std::move(ctx))
    {
    }
    ~ReaderSource() override { (void)reader_->close(); }

    Result<void> seek(std::uint64_t offset) override
    {
        auto r = reader_->seek(static_cast<std::int64_t>(offset), engine::Reader::Whence::Start);
        if (!r)
            return std::unexpected(r.error());
        return {};
    }

    Result<std::size_t> read(char* buf, std::size_t n) override { return reader_->read(ctx_, std::span<char>(buf, n)); }

private:
    std::unique_ptr<engine::Reader> reader_;
    // Kept because read() is given no context of its own; stream() passes in the request's.
    Context ctx_;
};

// Lends the engine's reader to the track listing without owning it: the reader must outlive this
// object, and whoever obtained it still has to close it.
class ReaderStream : public media::ByteStream
{
public:
    explicit ReaderStream(engine::Reader& reader)
        : reader_(reader)
    {
    }
    Result<std::size_t> read(const Context& ctx, char* buf, std::size_t n) override
    {
        return reader_.read(ctx, std::span<char>(buf, n));
    }

private:
    engine::Reader& reader_;
};

// The request body as a Source; the decoder's words on failure.
Result<std::pair<std::string, std::string>> decodeSource(const std::string& body)
{
    nlohmann::json j;
    try
    {
        j = nlohmann::json::parse(body);
    }
    catch (const nlohmann::json::exception& e)
    {
        return fail(Errc::InvalidInput, e.what());
    }
    if (!j.is_object())
        return failf("json: cannot read a {} as a source", j.type_name());
    std::pair<std::string, std::string> src;
    // A missing or null key leaves its string empty and is no error: {"kind": "a"} gives "a" and
    // "". A value of another type, such as 5, is refused; other keys are ignored.
    for (auto [key, out] : {std::pair{"kind", &src.first}, std::pair{"value", &src.second}})
    {
        auto it = j.find(key);
        if (it == j.end() || it->is_null())
            continue;
        if (!it->is_string())
            return failf("json: \"{}\" must be a string, not a {}", key, it->type_name());
        *out = it->get<std::string>();
    }
    return src;
}

// Every endpoint that names a file refuses an index it can't read, rather than acting on
// file 0, which would preload, cancel or probe a file nobody asked for.
Reply badFileId()
{
    return errorReply(400, "bad file id");
}

} // namespace

// from_chars takes no plus sign, so one is stripped by hand: "+3" gives 3. A minus right after it
// is refused, or "+-3" would pass as -3.
std::optional<int> parseFileIndex(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
    {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    // from_chars stops at the first character it can't use, so the end is checked too: "12ab"
    // would otherwise count as 12. A number too large for int fails through ec.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

StreamEndpoints::StreamEndpoints(engine::Engine& engine, engine::Preloader& preloader, MagnetResolver resolver)
    : engine_(engine)
    , preloader_(preloader)
    , resolver_(std::move(resolver))
{
}

void StreamEndpoints::addRoutes(Router& router)
{
    router.add("POST", "/api/open", handler(this, &StreamEndpoints::open));
    router.add("GET", "/api/torrent/{hash}", handler(this, &StreamEndpoints::torrent));
    router.add("POST", "/api/preload/{hash}/{file}", handler(this, &StreamEndpoints::preload));
    router.add("GET", "/api/preload/{hash}/{file}", handler(this, &StreamEndpoints::preloadStatus));
    router.add("DELETE", "/api/preload/{hash}/{file}", handler(this, &StreamEndpoints::cancelPreload));
    router.add("GET", "/stream/{hash}/{file}", handler(this, &StreamEndpoints::stream));
    // {name} is never read; the hash and the index alone pick the file.
    router.add("GET", "/stream/{hash}/{file}/{name}", handler(this, &StreamEndpoints::stream));
    router.add("GET", "/api/tracks/{hash}/{file}", handler(this, &StreamEndpoints::tracks));
}

Reply StreamEndpoints::open(Request& req)
{
    auto src = decodeSource(req.body);
    if (!src)
        return errorReply(400, src.error().message);
    // Ends early when the client goes away; a swarm that never answers gives up sooner anyway.
    Context ctx = req.ctx.withTimeout(kOpenLimit);
    // Calling an empty std::function would throw, so a missing resolver becomes an ordinary error,
    // answered with 502 like a failed lookup.
    auto magnet = resolver_ ? resolver_(ctx, src->first, src->second) : fail("no magnet resolver");
    if (!magnet)
        return errorReply(502, magnet.error().message);
    auto info = engine_.open(ctx, *magnet);
    ctx.cancel();
    if (!info)
        return errorReply(502, info.error().message);
    return writeJSON(engine::toJson(*info));
}

Reply StreamEndpoints::torrent(Request& req)
{
    auto info = engine_.info(req.ctx, req.pathValue("hash"));
    if (!info)
        return errorReply(404, "torrent is not open");
    return writeJSON(engine::toJson(*info));
}

Reply StreamEndpoints::preload(Request& req)
{
    const std::string hash = req.pathValue("hash");
    const auto file = parseFileIndex(req.pathValue("file"));
    if (!file)
        return badFileId();
    if (auto r = preloader_.preload(req.ctx, hash, *file); !r)
        return errorReply(404, r.error().message);
    // Replies with the same status object as the GET, so the client needs no second request to see
    // how the preload stands.
    return preloadStatus(req);
}

Reply StreamEndpoints::preloadStatus(Request& req)
{
    const auto file = parseFileIndex(req.pathValue("file"));
    if (!file)
        return badFileId();
    auto st = preloader_.status(req.pathValue("hash"), *file);
    if (!st)
        return errorReply(404, "not preloading");
    return writeJSON(engine::toJson(*st));
}

Reply StreamEndpoints::cancelPreload(Request& req)
{
    const auto file = parseFileIndex(req.pathValue("file"));
    if (!file)
        return badFileId();
    // No outcome is looked at, so the reply is the same whether or not the file was being
    // preloaded.
    preloader_.cancel(req.pathValue("hash"), *file);
    return Reply{};
}

Reply StreamEndpoints::stream(Request& req)
{
    auto file = parseFileIndex(req.pathValue("file"));
    if (!file)
        return badFileId();
    auto reader = engine_.stream(req.ctx, req.pathValue("hash"), *file);
    if (!reader)
        return errorReply(404, reader.error().message);
    // Size and name are read before the reader moves into the source; after that *reader is null.
    const auto size = static_cast<std::uint64_t>((*reader)->size());
    std::string type = http::videoType((*reader)->name());
    auto source = std::make_shared<ReaderSource>(std::move(*reader), req.ctx);
    return http::serveRanges(req, std::move(source), size, std::move(type));
}

Reply StreamEndpoints::tracks(Request& req)
{
    const auto file = parseFileIndex(req.pathValue("file"));
    if (!file)
        return badFileId();
    // One deadline covers both getting the reader and listing the tracks.
    Context ctx = req.ctx.withTimeout(kTracksLimit);
    auto reader = engine_.stream(ctx, req.pathValue("hash"), *file);
    if (!reader)
    {
        ctx.cancel();
        return errorReply(404, reader.error().message);
    }
    ReaderStream in(**reader);
    auto listing = media::trackListing(ctx, (*reader)->name(), in);
    (void)(*reader)->close();
    ctx.cancel();
    return writeJSON(listing);
}

} // namespace nemra::server
