#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "trackers/html.h"
#include "trackers/release.h"
#include "trackers/sites.h"

namespace nemra::trackers
{

inline constexpr std::string_view kRutorBase = "https://rutor.info";
inline constexpr std::string_view kNNMBase = "https://nnmclub.to";
// The sites serve their search pages only to something that looks like a browser.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0 Safari/537.36";

struct ClientOptions
{
    // Scheme and host of each site, without a trailing slash.
    std::string rutorBase{kRutorBase};
    std::string nnmBase{kNNMBase};
    // Whole-request limit: connection, redirects, headers and body together.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    // Search and topic pages are a few hundred kilobytes; anything far larger is not one, and
    // parsing it would only burn time.
    std::size_t maxPageBytes = 8u << 20;
};

struct SearchResult
{
    // Every release with its Info, the most seeded first.
    std::vector<Release> releases;
    // Names of the sites whose search failed, in the order they finished.
    std::vector<std::string> failed;
};

// Searches RuTor and NNM-Club and resolves releases to magnet links. One client serves the
// whole process; every method is safe to call from many threads at once.
class Client
{
public:
    // Compiles every title and category pattern, once per process.
    explicit Client(ClientOptions options = {});

    // Searches the sites that are on, in parallel. Never fails as a whole: a site that fails
    // is logged and named in failed, and the other site's releases are still given.
    // kind is a title kind ("movie", "tv", "anime") or empty for no kind.
    SearchResult search(const Context& ctx, const Sites& sites, std::string_view query, std::string_view kind);

    // The magnet link of a release's source; an NNM-Club topic costs one page fetch.
    Result<std::string> magnet(const Context& ctx, std::string_view kind, std::string_view value);

    [[nodiscard]] const ClientOptions& options() const { return options_; }

private:
    Result<net::Response> get(const Context& ctx, net::Request request);
    // get, then the page parsed; NNM pages come in windows-1251.
    Result<html::Document> page(const Context& ctx, net::Request request, bool windows1251);
    Result<std::vector<Release>> searchRutor(const Context& ctx, std::string_view query, std::string_view kind);
    Result<std::vector<Release>> rutorSection(const Context& ctx, std::string_view query, int section);
    Result<std::vector<Release>> searchNNM(const Context& ctx, std::string_view query, std::string_view kind);
    Result<std::string> nnmMagnet(const Context& ctx, std::string_view topic);

    ClientOptions options_;
    net::Client http_;
};

} // namespace nemra::trackers
