#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nemra::trackers
{

// What a release title says about the release. Every field is empty when the title does not say.
struct Info
{
    std::string quality; // "2160p", "1080p", "720p", "SD"
    std::string source;  // "BDRemux", "BDRip", "WEB-DL", "WEBRip", "HDTV", "DVDRip", "CAMRip", "HDRip"
    std::string codec;   // "HEVC", "AVC"
    std::string hdr;     // "DV", "HDR"
    // Voice-over labels in the order the title names them, each once.
    std::vector<std::string> voice;
    // "3" or "1-3", without leading zeros.
    std::string season;

    bool operator==(const Info&) const = default;
};

// The voice-over kinds every picker offers first, in this order; studio names follow them.
inline constexpr std::array<std::string_view, 7> kCanonicalVoices = {
    "Дубляж", "Многоголосый", "Двухголосый", "Авторский", "Любительский", "Оригинал", "Субтитры",
};

// Keys in field order; empty fields are left out.
void to_json(nlohmann::ordered_json& j, const Info& info);

} // namespace nemra::trackers
