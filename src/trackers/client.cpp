/*
 * Searches two tracker sites at once, turns their pages into one list of releases, and resolves a
 * release's source to a magnet link. search starts a thread for each enabled site, and the RuTor
 * one starts a further thread per section. Requests go through get, which fixes the headers and
 * limits, and then page, which hands the parsed Document back to the thread that asked for it.
 * Threads gather results in locals of the function that started them, under a mutex, and are
 * joined before those locals are read.
 */
#include "trackers/client.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "core/quote.h"
#include "core/text.h"
#include "trackers/cp1251.h"
#include "trackers/html.h"
#include "trackers/parse.h"
#include "trackers/scrape.h"

namespace nemra::trackers
{

namespace
{

bool equalFold(std::string_view a, std::string_view b)
{
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    auto lower = [](char c)
    {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    };
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// "host" or "host:port" of an absolute address.
std::string_view hostOf(std::string_view url)
{
    auto scheme = url.find("://");
    if (scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (auto at = url.rfind('@'); at != std::string_view::npos)
        url.remove_prefix(at + 1);
    return url;
}

} // namespace

Client::Client(ClientOptions options)
    : options_(std::move(options))
    , http_(net::ClientOptions{.timeout = options_.timeout, .userAgent = std::string(kUserAgent)})
{
    // The service makes its one client at start: pay for the patterns there, not in a search.
    warmUp();
    warmUpCategories();
}

Result<net::Response> Client::get(const Context& ctx, net::Request request)
{
    // Header names ignore case, so a caller's own "user-agent" is dropped too and exactly one is
    // sent.
    std::erase_if(request.headers, [](const net::Header& h) { return equalFold(h.name, "User-Agent"); });
    request.headers.push_back({"User-Agent", std::string(kUserAgent)});
    // Zero means the caller set no limit.
    if (request.maxBodyBytes == 0)
        request.maxBodyBytes = options_.maxPageBytes;
    // Copied out now: hostOf returns a view into request.url, and request is moved away on the
    // next line.
    auto host = std::string(hostOf(request.url));
    auto response = http_.send(ctx, std::move(request));
    if (!response)
        return response;
    // Any status but 200 is an error here, so callers parse only pages that were really served.
    if (response->status != 200)
        return failf("{}: {}", host, response->statusText);
    return response;
}

SearchResult Client::search(const Context& ctx, const Sites& sites, std::string_view query, std::string_view kind)
{
    struct Site
    {
        std::string_view name;
        bool on;
        // The lambdas hold references to search's arguments, which is enough because every task
        // ends before search returns.
        std::function<Result<std::vector<Release>>()> run;
    };
    const Site list[] = {
        {kRutorName, sites.rutor,
         [&]
         {
             return searchRutor(ctx, query, kind);
         }},
        {kNNMName, sites.nnm,
         [&]
         {
             return searchNNM(ctx, query, kind);
         }},
    };

    SearchResult out;
    std::mutex mu;
    {
        // The block exists for its closing brace: the jthread destructors join there, so the code
        // after it uses out without the lock.
        std::vector<std::jthread> tasks;
        for (const auto& site : list)
        {
            if (!site.on)
                continue;
            tasks.emplace_back(
                [&out, &mu, &site]
                {
                    // The slow part runs outside the lock; only merging the result is serialised.
                    auto found = site.run();
                    std::lock_guard lock(mu);
                    if (found)
                    {
                        std::move(found->begin(), found->end(), std::back_inserter(out.releases));
                        return;
                    }
                    log::warn("search", {{"tracker", site.name}, {"err", found.error().message}});
                    out.failed.emplace_back(site.name);
                });
        }
    }

    for (auto& r : out.releases)
        r.info = parse(r.title);
    // Stable, so releases with equal seeders keep the order in which their tasks finished, which
    // can differ between runs.
    std::stable_sort(out.releases.begin(), out.releases.end(),
                     [](const Release& a, const Release& b) { return a.seeders > b.seeders; });
    return out;
}

Result<std::vector<Release>> Client::searchRutor(const Context& ctx, std::string_view query, std::string_view kind)
{
    std::vector<Release> all;
    std::optional<Error> firstError;
    std::mutex mu;
    {
        std::vector<std::jthread> tasks;
        for (int section : rutorSections(kind))
        {
            // section is captured by value because the loop variable changes while the thread may
            // still be starting.
            tasks.emplace_back(
                [&, section]
                {
                    auto found = rutorSection(ctx, query, section);
                    std::lock_guard lock(mu);
                    if (found)
                        std::move(found->begin(), found->end(), std::back_inserter(all));
                    else if (!firstError)
                        firstError = std::move(found.error());
                });
        }
    }
    // Sections that failed beside ones that answered are not worth failing the site for.
    if (all.empty() && firstError)
        return fail(std::move(*firstError));
    return all;
}

Result<html::Document> Client::page(const Context& ctx, net::Request request, bool windows1251)
{
    auto response = get(ctx, std::move(request));
    if (!response)
        return fail(std::move(response.error()));
    // Document::parse takes UTF-8 only, so the body is converted first; the temporary string may
    // die afterwards because parse copies its input.
    if (windows1251)
        return html::Document::parse(decodeWindows1251(response->body));
    return html::Document::parse(response->body);
}

Result<std::vector<Release>> Client::rutorSection(const Context& ctx, std::string_view query, int section)
{
    net::Request request;
    request.url = fmt::format("{}/search/0/{}/100/0/{}", options_.rutorBase, section, text::pathEscape(query));
    auto doc = page(ctx, std::move(request), false);
    if (!doc)
        return fail(std::move(doc.error()));
    auto releases = parseRutor(*doc);
    // The category comes from the section that was asked for, since each request covers just one.
    auto name = std::string(rutorSectionName(section));
    for (auto& r : releases)
        r.category = name;
    return releases;
}

Result<std::vector<Release>> Client::searchNNM(const Context& ctx, std::string_view query, std::string_view kind)
{
    net::Request request;
    request.method = "POST";
    request.url = options_.nnmBase + "/forum/tracker.php";
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    // cp1251 converts and form-encodes in one step, so its results go into the body as they are;
    // escaping them again would turn each '%' into "%25".
    request.body =
        fmt::format("f[]=-1&o=10&s=2&tm=-1&shf=1&sha=1&ta=-1&sns=-1&sds=-1&nm={}&submit={}", cp1251(query), cp1251("Поиск"));
    auto doc = page(ctx, std::move(request), true);
    if (!doc)
        return fail(std::move(doc.error()));
    auto releases = parseNNM(*doc);
    // The request carries no kind, so the filtering by category happens on the answer.
    std::erase_if(releases, [kind](const Release& r) { return !keepNNMCategory(r.category, kind); });
    return releases;
}

Result<std::string> Client::magnet(const Context& ctx, std::string_view kind, std::string_view value)
{
    // kind is a source kind here, not the title kind that search takes; a magnet source is
    // returned unchanged without any request.
    if (kind == kSourceMagnet)
        return std::string(value);
    if (kind == kSourceNNMTopic)
        return nnmMagnet(ctx, value);
    return failf("unknown source kind {}", text::quote(kind));
}

Result<std::string> Client::nnmMagnet(const Context& ctx, std::string_view topic)
{
    net::Request request;
    request.url = options_.nnmBase + "/forum/viewtopic.php?t=" + formEscape(topic);
    auto doc = page(ctx, std::move(request), true);
    if (!doc)
        return fail(std::move(doc.error()));
    return topicMagnet(*doc, topic);
}

} // namespace nemra::trackers
