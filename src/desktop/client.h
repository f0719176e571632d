#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "desktop/api_types.h"

namespace nemra::desktop
{

// The window's only way to the service: one typed operation per endpoint over HTTP. Adds the
// marker header the service's guard asks of changing requests, waits for a service that is
// still starting, and turns a non-success reply into an error carrying the service's own
// message ("404 Not Found: torrent is not open"). Safe to use from many threads at once.
class Client
{
public:
    struct Options
    {
        // Whole request, body included.
        std::chrono::milliseconds timeout{std::chrono::seconds(120)};
        // While the connection is refused: this many more tries, this far apart.
        int refusedRetries = 20;
        std::chrono::milliseconds refusedWait{500};
    };

    // base is used as given ("http://127.0.0.1:9200"); paths are appended to it.
    explicit Client(std::string base);
    Client(std::string base, Options options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    [[nodiscard]] const std::string& base() const { return base_; }

    // Ends every request under way and every later one with "context canceled": the window is
    // going away and nobody waits for the answers.
    void cancelAll();

    Result<std::vector<catalog::ShelfView>> home();
    Result<std::vector<state::ContinueItem>> continueWatching();
    Result<std::vector<catalog::Title>> catalogSearch(std::string_view text);
    Result<std::vector<catalog::Title>> browse(std::string_view kind, std::string_view genre, std::string_view sort, int year,
                                               int offset);
    Result<std::vector<std::string>> genres(std::string_view kind);
    Result<catalog::Title> title(std::string_view id);
    Result<Releases> search(std::string_view text);
    Result<release::Options> options(std::string_view id, const std::optional<release::Choice>& choice);
    Result<release::Files> files(std::string_view id, std::string_view voice, std::string_view quality, int season);
    Result<void> setPrefs(std::string_view id, std::string_view voice, std::string_view quality, int season);
    Result<void> setProgress(const state::Progress& progress);
    Result<engine::TorrentInfo> open(const trackers::Source& source);
    Result<PreloadStatus> preload(std::string_view hash, int file);
    Result<PreloadStatus> preloadStatus(std::string_view hash, int file);
    void cancelPreload(std::string_view hash, int file);
    Result<std::vector<media::Track>> tracks(std::string_view hash, int file);
    Result<Lan> lan();
    void quit();
    // The picture's raw bytes from the image proxy; key begins with '/'. No marker, no retries.
    Result<std::string> image(std::string_view size, std::string_view key);
    // No request: the address a player streams the file from.
    [[nodiscard]] std::string streamURL(std::string_view hash, int file) const;

    // The common request: body (JSON text) is sent when given; a 2xx reply's body is returned.
    Result<std::string> call(std::string_view method, std::string_view path, std::optional<std::string> body = std::nullopt);

private:
    std::string base_;
    Options options_;
    Context ctx_;
    net::Client http_;
};

} // namespace nemra::desktop
