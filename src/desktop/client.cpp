/*
 * Turns typed operations into HTTP requests to the service and its JSON replies back into values.
 * Most operations build a path, pass it to call and give the result to a decoder, so retries, the
 * marker header and error texts are handled in one place. Pictures bypass that route and are
 * fetched directly. Requests and the pauses between retries share one context, which is how
 * cancelling reaches them together. The operations block their caller until the answer or an error
 * is there.
 */
#include "desktop/client.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/text.h"
#include "desktop/api_json.h"
#include "desktop/query.h"
#include "state/json.h"

namespace nemra::desktop
{
namespace
{

// Bounds how much of a failed reply's body ends up in the error message.
constexpr std::size_t kErrorBodyBytes = 1024;

// Recognises a refused connection by the error's text, ignoring case. The unsigned char parameter
// matters, as tolower is undefined for negative char values.
bool refused(const Error& e)
{
    std::string lower = e.what();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("refused") != std::string::npos;
}

// A failed request passes its error on and the decoder does not run; otherwise the decoder's own
// result, which may itself be an error, is returned.
template <class T, class Decode>
Result<T> decoded(Result<std::string> body, Decode decode)
{
    if (!body)
        return fail(body.error());
    return decode(*body);
}

// For operations whose reply has no content of interest: a successful body is dropped unread.
Result<void> none(Result<std::string> body)
{
    if (!body)
        return fail(body.error());
    return {};
}

std::string jsonText(const nlohmann::ordered_json& j)
{
    return j.dump();
}

} // namespace

Client::Client(std::string base)
    : Client(std::move(base), Options{})
{
}

Client::Client(std::string base, Options options)
    : base_(std::move(base))
    , options_(options)
    , ctx_(Context::background().withCancel())
    , http_(net::ClientOptions{.timeout = options.timeout})
{
}

Client::~Client()
{
    ctx_.cancel();
}

void Client::cancelAll()
{
    ctx_.cancel();
}

// Repeats a request only when the connection was refused, so a POST that reached the service is
// not sent twice. With the default options that is at most 21 attempts and 20 pauses of 500 ms,
// about 10 seconds of waiting. Other errors and any HTTP status end the loop at once.
Result<std::string> Client::call(std::string_view method, std::string_view path, std::optional<std::string> body)
{
    Result<net::Response> res;
    for (int attempt = 0;; ++attempt)
    {
        // A fresh request each time: send consumes it.
        net::Request req;
        req.method = std::string(method);
        req.url = base_ + std::string(path);
        req.headers.push_back({"X-Nemra", "1"});
        if (body)
        {
            // Copied rather than moved, because a later attempt needs the body again.
            req.body = *body;
            req.headers.push_back({"Content-Type", "application/json"});
        }
        res = http_.send(ctx_, std::move(req));
        // The daemon opens the window before its service listens: a refused connection is a
        // service that is still starting, worth a few more tries.
        if (res || !refused(res.error()) || attempt >= options_.refusedRetries)
            break;
        // A false return means the pause was cut short by cancelling, so no further attempt is
        // made.
        if (!ctx_.sleepFor(options_.refusedWait))
            break;
    }
    if (!res)
        return fail(res.error());
    if (res->status >= 200 && res->status <= 299)
        return std::move(res->body);
    std::string_view text(res->body);
    // substr accepts a body shorter than the limit and then keeps all of it. The text is cut
    // before trimming.
    text = text.substr(0, kErrorBodyBytes);
    return fail(fmt::format("{}: {}", res->statusText, text::trimSpace(text)));
}

Result<std::vector<catalog::ShelfView>> Client::home()
{
    return decoded<std::vector<catalog::ShelfView>>(call("GET", "/api/home"), json::shelves);
}

Result<std::vector<state::ContinueItem>> Client::continueWatching()
{
    return decoded<std::vector<state::ContinueItem>>(call("GET", "/api/continue"), json::continueItems);
}

Result<std::vector<catalog::Title>> Client::catalogSearch(std::string_view text)
{
    return decoded<std::vector<catalog::Title>>(call("GET", "/api/catalog/search?q=" + queryEscape(text)), json::titles);
}

Result<std::vector<catalog::Title>> Client::browse(std::string_view kind, std::string_view genre, std::string_view sort,
                                                   int year, int offset)
{
    return decoded<std::vector<catalog::Title>>(
        call("GET", "/api/catalog/browse?" + browseQuery(kind, genre, sort, year, offset)), json::titles);
}

Result<std::vector<std::string>> Client::genres(std::string_view kind)
{
    return decoded<std::vector<std::string>>(call("GET", "/api/catalog/genres?kind=" + queryEscape(kind)), json::strings);
}

Result<catalog::Title> Client::title(std::string_view id)
{
    return decoded<catalog::Title>(call("GET", "/api/title/" + pathEscape(id)), json::title);
}

Result<Releases> Client::search(std::string_view text)
{
    return decoded<Releases>(call("GET", "/api/search?q=" + queryEscape(text)), json::releases);
}

// Without a choice the query is left off entirely rather than sent with empty values.
Result<release::Options> Client::options(std::string_view id, const std::optional<release::Choice>& choice)
{
    std::string path = "/api/title/" + pathEscape(id) + "/options";
    if (choice)
        path += "?" + choiceQuery(choice->voice, choice->quality, choice->season);
    return decoded<release::Options>(call("GET", path), json::options);
}

Result<release::Files> Client::files(std::string_view id, std::string_view voice, std::string_view quality, int season)
{
    return decoded<release::Files>(
        call("GET", "/api/title/" + pathEscape(id) + "/files?" + choiceQuery(voice, quality, season)), json::files);
}

// Packs the three values into a release::Choice so that its own JSON conversion decides the field
// names.
Result<void> Client::setPrefs(std::string_view id, std::string_view voice, std::string_view quality, int season)
{
    nlohmann::ordered_json j = release::Choice{std::string(voice), std::string(quality), season};
    return none(call("POST", "/api/title/" + pathEscape(id) + "/prefs", jsonText(j)));
}

Result<void> Client::setProgress(const state::Progress& progress)
{
    return none(call("POST", "/api/progress", jsonText(state::toJSON(progress))));
}

Result<engine::TorrentInfo> Client::open(const trackers::Source& source)
{
    nlohmann::ordered_json j = source;
    return decoded<engine::TorrentInfo>(call("POST", "/api/open", jsonText(j)), json::torrentInfo);
}

// Starting, asking for the status and cancelling use the same path and differ by method: POST, GET
// and DELETE.
Result<PreloadStatus> Client::preload(std::string_view hash, int file)
{
    return decoded<PreloadStatus>(call("POST", fmt::format("/api/preload/{}/{}", hash, file)), json::preloadStatus);
}

Result<PreloadStatus> Client::preloadStatus(std::string_view hash, int file)
{
    return decoded<PreloadStatus>(call("GET", fmt::format("/api/preload/{}/{}", hash, file)), json::preloadStatus);
}

// The outcome is dropped, so a failure goes unnoticed by the caller. It still blocks like other
// calls, retries included.
void Client::cancelPreload(std::string_view hash, int file)
{
    (void)call("DELETE", fmt::format("/api/preload/{}/{}", hash, file));
}

Result<std::vector<media::Track>> Client::tracks(std::string_view hash, int file)
{
    return decoded<std::vector<media::Track>>(call("GET", fmt::format("/api/tracks/{}/{}", hash, file)), json::tracks);
}

Result<Lan> Client::lan()
{
    return decoded<Lan>(call("GET", "/api/lan"), json::lan);
}

void Client::quit()
{
    (void)call("POST", "/api/quit");
}

// Size and key are joined without a separator because the key brings its own slash: "w185" and
// "/a.jpg" give "/img/w185/a.jpg". An error here carries just the status text, without the reply's
// body.
Result<std::string> Client::image(std::string_view size, std::string_view key)
{
    auto res = http_.get(ctx_, fmt::format("{}/img/{}{}", base_, size, key));
    if (!res)
        return fail(res.error());
    if (res->status < 200 || res->status > 299)
        return fail(res->statusText);
    return std::move(res->body);
}

// Hash and file are inserted as given: "abc" and 2 give the base followed by "/stream/abc/2".
std::string Client::streamURL(std::string_view hash, int file) const
{
    return fmt::format("{}/stream/{}/{}", base_, hash, file);
}

} // namespace nemra::desktop
