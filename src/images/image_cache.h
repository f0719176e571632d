#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"

namespace nemra::images
{

// Bytes of pictures the memory cache holds before it drops the least recently used.
inline constexpr std::size_t kMemoryLimit = std::size_t{64} << 20;
// Bytes read of one upstream picture; the rest is never read.
inline constexpr std::size_t kMaxImageBytes = std::size_t{4} << 20;
// How the service introduces itself to the image hosts.
inline constexpr std::string_view kUserAgent = "nemra (nemra.app)";

// One picture held in memory. The bytes are shared, so handing a picture out copies no body.
struct CachedImage
{
    // The upstream address it came from, also its cache key.
    std::string src;
    // Sniffed from the bytes, "image/jpeg".
    std::string contentType;
    std::shared_ptr<const std::string> body;
};

struct ImageCacheOptions
{
    std::size_t limit = kMemoryLimit;
    // Empty: "nemra/img" under the user's cache directory (or the temporary one).
    std::filesystem::path dir;
    // Per upstream request, connection and body included.
    std::chrono::milliseconds timeout{20000};
    std::size_t maxImageBytes = kMaxImageBytes;
    // Authorities for https other than the system's (tests).
    std::string caFile;
};

// True when the WHATWG sniffing rules take the bytes for an image.
bool isImage(std::string_view bytes);

// The folder pictures are kept in when none is given.
std::filesystem::path defaultDir();

// Pictures fetched from the image hosts, kept in a memory cache bounded by bytes and in a disk
// folder that is never trimmed and outlives the process. Thread-safe; the lock covers only the
// memory index, never disk or network work.
class ImageCache
{
public:
    explicit ImageCache(ImageCacheOptions options = {});
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // From memory, else from disk, else fetched (and written to disk). Errors: the transport's
    // own, "{src}: 404 Not Found" for a status other than 200, "{src}: not an image".
    Result<CachedImage> get(const Context& ctx, const std::string& src);

    // The disk file of an address: the SHA-1 of the address in lower-case hex, no extension.
    [[nodiscard]] std::filesystem::path file(std::string_view src) const;

    // Keeps a picture in memory unless one for its address is there already, then drops the
    // least recently used until the bytes fit the limit; the newest always stays.
    void remember(CachedImage image);

    // Bytes in memory, and whether an address is among them (without touching the order).
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool inMemory(const std::string& src) const;
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

private:
    Result<CachedImage> fetch(const Context& ctx, const std::string& src);
    void keepOnDisk(std::string_view src, const std::string& bytes);

    net::Client http_;
    std::size_t limit_;
    std::filesystem::path dir_;
    mutable std::mutex mu_;
    std::size_t size_ = 0;
    // Shared, so that a hit copies one pointer under the lock and the picture after it.
    std::list<std::shared_ptr<const CachedImage>> order_;
    std::unordered_map<std::string, std::list<std::shared_ptr<const CachedImage>>::iterator> items_;
};

} // namespace nemra::images
