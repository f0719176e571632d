#include "images/image_cache.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/platform.h"
#include "core/sniff.h"

namespace nemra::images
{

namespace
{

std::string sha1Hex(std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    // Fetched once: an implicit fetch per digest takes the library's global lock every time.
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    EVP_Digest(data.data(), data.size(), md.data(), &len, sha1, nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i)
    {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 0x0F];
    }
    return out;
}

std::optional<std::string> readFile(const std::filesystem::path& path)
{
#ifdef _WIN32
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    auto size = static_cast<std::streamoff>(in.tellg());
    if (size < 0)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size))
        return std::nullopt;
    return bytes;
#else
    // Plain calls rather than a stream: this runs for every picture served after a restart,
    // and a stream's set-up costs more than reading a poster.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {
    };
    std::optional<std::string> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < bytes.size())
        {
            auto n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // A file cut short while it was read is no picture to serve.
        if (done == bytes.size())
            out = std::move(bytes);
    }
    ::close(fd);
    return out;
#endif
}

// Writes and flushes to the device, so the rename that follows never names a file whose bytes
// a power cut could still lose.
bool writeDurably(const std::filesystem::path& path, std::string_view bytes)
{
#ifdef _WIN32
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return static_cast<bool>(out);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();)
    {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
#endif
}

int processId()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

CachedImage makeImage(std::string src, std::string bytes)
{
    auto type = sniffContentType(bytes);
    return CachedImage{std::move(src), std::move(type), std::make_shared<const std::string>(std::move(bytes))};
}

} // namespace

bool isImage(std::string_view bytes)
{
    return sniffContentType(bytes).starts_with("image/");
}

std::filesystem::path defaultDir()
{
    auto base = platform::userCacheDir().value_or(platform::tempDir());
    return base / "nemra" / "img";
}

ImageCache::ImageCache(ImageCacheOptions options)
    : http_(net::ClientOptions{.timeout = options.timeout,
                               .maxBodyBytes = options.maxImageBytes,
                               .userAgent = std::string(kUserAgent),
                               .caFile = options.caFile})
    , limit_(options.limit)
    , dir_(options.dir.empty() ? defaultDir() : options.dir)
{
    // Without the folder pictures are still served, only not kept across runs.
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    std::filesystem::permissions(dir_, std::filesystem::perms(0755), ec);
}

std::filesystem::path ImageCache::file(std::string_view src) const
{
    return dir_ / sha1Hex(src);
}

Result<CachedImage> ImageCache::get(const Context& ctx, const std::string& src)
{
    std::shared_ptr<const CachedImage> hit;
    {
        std::lock_guard lock(mu_);
        if (auto it = items_.find(src); it != items_.end())
        {
            order_.splice(order_.begin(), order_, it->second);
            hit = *it->second;
        }
    }
    if (hit)
        return *hit;
    // A file that can't be read or holds no picture is fetched again and overwritten.
    if (auto bytes = readFile(file(src)); bytes && isImage(*bytes))
    {
        auto image = makeImage(src, std::move(*bytes));
        remember(image);
        return image;
    }
    return fetch(ctx, src);
}

Result<CachedImage> ImageCache::fetch(const Context& ctx, const std::string& src)
{
    net::Request req;
    req.url = src;
    req.truncateBody = true;
    auto res = http_.send(ctx, std::move(req));
    if (!res)
        return fail(res.error());
    if (res->status != 200)
        return failf("{}: {}", src, res->statusText);
    if (!isImage(res->body))
        return failf("{}: not an image", src);
    keepOnDisk(src, res->body);
    auto image = makeImage(src, std::move(res->body));
    remember(image);
    return image;
}

void ImageCache::keepOnDisk(std::string_view src, const std::string& bytes)
{
    // Every fetch writes a temporary file of its own: two fetches of one picture never write
    // into the same file, and whichever renames last leaves a whole copy under the cache name.
    static std::atomic<std::uint64_t> serial{0};
    auto final = file(src);
    auto tmp = final;
    tmp += fmt::format(".{}-{}.tmp", processId(), serial.fetch_add(1));
    std::error_code ec;
    if (writeDurably(tmp, bytes))
        std::filesystem::rename(tmp, final, ec);
    else
        ec = std::make_error_code(std::errc::io_error);
    // Nothing kept on disk then: the picture is still served from memory.
    if (ec)
        std::filesystem::remove(tmp, ec);
}

void ImageCache::remember(CachedImage image)
{
    auto held = std::make_shared<const CachedImage>(std::move(image));
    std::lock_guard lock(mu_);
    if (items_.contains(held->src))
        return;
    size_ += held->body->size();
    order_.push_front(held);
    items_.emplace(held->src, order_.begin());
    while (size_ > limit_ && order_.size() >= 2)
    {
        const auto& last = *order_.back();
        size_ -= last.body->size();
        items_.erase(last.src);
        order_.pop_back();
    }
}

std::size_t ImageCache::size() const
{
    std::lock_guard lock(mu_);
    return size_;
}

bool ImageCache::inMemory(const std::string& src) const
{
    std::lock_guard lock(mu_);
    return items_.contains(src);
}

} // namespace nemra::images
