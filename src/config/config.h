#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace nemra::config
{

// Switches for the release search on each tracker site.
struct Trackers
{
    bool rutor = true;
    bool nnm = true;

    bool operator==(const Trackers&) const = default;
};

// Every tunable setting of the service, read once at start from config.toml.
struct Config
{
    std::string listen;
    std::int64_t cacheMB = 0;
    std::int64_t readaheadMB = 0;
    std::int64_t uploadKiB = 0; // 0 switches uploading off
    std::int64_t idleDropSecs = 0;
    std::vector<std::string> extraTrackers;
    std::string updateURL; // empty switches catalog updates off
    std::int64_t version = 0;
    Trackers trackers;

    bool operator==(const Config&) const = default;
};

inline constexpr std::string_view kDefaultListen = "0.0.0.0:9200";
// Older builds listened on loopback only; layout 0 files carrying that value are moved to the
// home-network default so the TV can reach the service.
inline constexpr std::string_view kLegacyListen = "127.0.0.1:9200";
inline constexpr std::int64_t kDefaultCacheMB = 1024;
inline constexpr std::int64_t kDefaultReadaheadMB = 256;
inline constexpr std::int64_t kDefaultUploadKiB = 100;
inline constexpr std::int64_t kDefaultIdleDropSecs = 300;
inline constexpr std::int64_t kLayoutVersion = 1;

inline constexpr std::string_view kSiteHost = "nemra.app";
inline constexpr std::string_view kDefaultUpdateURL = "https://nemra.app/catalog";

// Announce URLs added to every torrent: public trackers that are well seeded for Russian
// releases, the rutracker retracker first.
inline constexpr std::array<std::string_view, 8> kDefaultAnnounce = {
    "http://retracker.local/announce",
    "http://bt.t-ru.org/ann?magnet",
    "udp://opentor.org:2710",
    "udp://tracker.opentrackr.org:1337/announce",
    "udp://exodus.desync.com:6969/announce",
    "udp://tracker.tiny-vps.com:6969/announce",
    "http://tracker.files.fm:6961/announce",
    "http://tracker.openbittorrent.com/announce",
};

inline constexpr std::string_view kFileName = "config.toml";
inline constexpr std::string_view kDirName = "nemra";

Config defaultConfig();

// "nemra" under the user's configuration directory, or the relative "nemra" when the system
// can't tell.
std::filesystem::path configDir();

// Reads config.toml from configDir(), creating it with the defaults on the first start and
// migrating layout 0 files.
Result<Config> load();
// The same against a given directory.
Result<Config> loadFrom(const std::filesystem::path& dir);

// The settings a config.toml text gives over the defaults; file names the file in messages. A
// text without config_version is layout 0, not yet migrated.
Result<Config> fromToml(std::string_view text, const std::filesystem::path& file);

// The whole record as the TOML text the file holds: top-level keys in field order, then the
// [trackers] table.
std::string toToml(const Config& cfg);

} // namespace nemra::config
