// Search and topic pages of the tracker sites, as fetched: parsed, scraped and turned into the
// releases a search answers with.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "trackers/cp1251.h"
#include "trackers/html.h"
#include "trackers/info.h"
#include "trackers/parse.h"
#include "trackers/release.h"
#include "trackers/scrape.h"
#include "trackers/size.h"

using namespace nemra::trackers;
using nemra::fuzz::require;

namespace
{

// URI schemes are case-insensitive, and so is the selector's prefix match.
bool isMagnet(std::string_view link)
{
    constexpr std::string_view scheme = "magnet:";
    if (link.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(link[i])) != scheme[i])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // NNM-Club pages come in windows-1251; the first byte says which kind of site this is.
    const bool windows1251 = data[0] & 1;
    const std::string_view raw(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string page = windows1251 ? decodeWindows1251(raw) : std::string(raw);

    (void)parseSize(raw);
    auto doc = html::Document::parse(page);
    if (!doc)
        return 0;

    std::vector<Release> releases = parseRutor(*doc);
    for (const Release& r : releases)
        require(r.source.kind == kSourceMagnet && isMagnet(r.source.value), "RuTor release without a magnet");
    for (Release& r : parseNNM(*doc))
    {
        require(r.source.kind == kSourceNNMTopic && !r.source.value.empty(), "NNM-Club release without a topic");
        require(r.size >= 0, "negative size");
        (void)keepNNMCategory(r.category, "movie");
        releases.push_back(std::move(r));
    }
    for (Release& r : releases)
        r.info = parse(r.title);
    (void)voices(releases);
    // What the search endpoint sends: odd bytes in a title must not fail the reply.
    nlohmann::ordered_json j = releases;
    (void)j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    if (auto magnet = topicMagnet(*doc, "1"))
        require(isMagnet(*magnet), "topic magnet is no magnet");
    return 0;
}
