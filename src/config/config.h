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

// The values a numeric key may take, both ends included.
struct Range
{
    std::int64_t min;
    std::int64_t max;
};
// At least enough memory for a few pieces of a large torrent with readahead; at most 64 GiB.
inline constexpr Range kCacheMBRange{64, 65536};
inline constexpr Range kReadaheadMBRange{1, 4096};
// 0 switches uploading off; the top is 1 GiB/s, which still fits the client's int in bytes.
inline constexpr Range kUploadKiBRange{0, 1 << 20};
// From a second to a week: longer would hold a torrent's memory for good.
inline constexpr Range kIdleDropSecsRange{1, 7 * 24 * 3600};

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
// migrating layout 0 files. A value out of its key's range, or a listen value that is not
// host:port, is an error naming the key and its line; an unknown key is logged and ignored.
Result<Config> load();
// The same against a given directory.
Result<Config> loadFrom(const std::filesystem::path& dir);

// The settings a config.toml text gives over the defaults; file names the file in messages. A
// text without config_version is layout 0, not yet migrated.
Result<Config> fromToml(std::string_view text, const std::filesystem::path& file);

} // namespace nemra::config
