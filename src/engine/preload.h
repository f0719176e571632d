#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"
#include "engine/engine.h"

namespace nemra::engine
{

// Progress of one preload as the window polls it.
struct PreloadStatus
{
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool ready = false;
    int peers = 0;
    std::string error; // left out of the JSON when empty
};

nlohmann::ordered_json toJson(const PreloadStatus& s);

// What a preload fetches of a file: the head first seen by a player and the tail where
// containers keep their index. A file of 12 MiB or less is all head.
struct PreloadSizes
{
    std::int64_t head = 0;
    std::int64_t tail = 0;
    std::int64_t total = 0;
};

inline constexpr std::int64_t kPreloadHead = 12 * 1024 * 1024;
inline constexpr std::int64_t kPreloadTail = 1024 * 1024;
inline constexpr std::size_t kPreloadBuffer = 256 * 1024;

PreloadSizes preloadSizes(std::int64_t fileSize);

// Background fetches of a file's tail and head into the piece store before a player starts,
// keyed "hash/file" with the hash exactly as the caller wrote it. Each runs on its own thread
// with its own reader (an open reader like any other: its torrent is not reaped meanwhile) and a
// time limit of its own, independent of the request that started it.
class Preloader
{
public:
    struct Options
    {
        // How long one preload may take before it reads "no data from peers".
        std::chrono::milliseconds limit{180'000};
        // Active peer connections of a torrent by lower-case hash; when unset, the engine's.
        std::function<int(const std::string& hash)> peers;
    };

    // Registers with the engine's drop notice so a dropped torrent's preloads are forgotten.
    explicit Preloader(Engine& engine);
    Preloader(Engine& engine, Options options);
    // Cancels the running preloads and waits for their threads.
    ~Preloader();
    Preloader(const Preloader&) = delete;
    Preloader& operator=(const Preloader&) = delete;

    // Starts a preload unless one for the key is running or finished well; a failed one is
    // replaced. Errors are the engine's: "torrent is not open", "no file N".
    Result<void> preload(const Context& ctx, std::string_view hash, int file);
    // nullopt when the key is not preloading.
    std::optional<PreloadStatus> status(std::string_view hash, int file) const;
    // Forgets the key and stops its preload, if any.
    void cancel(std::string_view hash, int file);
    // Forgets every key of a torrent (without stopping them), whatever case the hash was
    // written in.
    void forgetTorrent(std::string_view hash);

    struct State;

private:
    Engine& engine_;
    std::shared_ptr<State> s_;
};

} // namespace nemra::engine
