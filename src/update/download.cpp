#include "update/download.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "core/platform.h"
#include "core/text.h"

namespace nemra::update
{

namespace
{

struct FileClose
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The body's length as the reply announced it. A reply the client decoded (Content-Encoding)
// announced the coded length, which says nothing about the bytes that arrive here.
std::optional<std::uint64_t> announcedLength(const net::Response& head)
{
    if (auto enc = head.header("Content-Encoding");
        enc && text::trimSpace(*enc) != "identity" && !text::trimSpace(*enc).empty())
        return std::nullopt;
    auto value = head.header("Content-Length");
    if (!value)
        return std::nullopt;
    auto text = text::trimSpace(*value);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n == 0)
        return std::nullopt;
    return n;
}

// The file side of one download: buffers the body into chunks, writes them, reports progress.
class Sink
{
public:
    Sink(const std::filesystem::path& target, const Progress& progress)
        : target_(target)
        , progress_(progress)
    {
    }

    Result<void> open()
    {
        if (file_)
            return {};
        file_.reset(platform::openFile(target_, "wb"));
        if (!file_)
            return failf("open {}: {}", target_.string(), std::strerror(errno));
        buffer_.reserve(kDownloadChunkBytes);
        return {};
    }

    Result<void> take(const net::Response& head, std::string_view piece)
    {
        // The body of an error reply is not the archive; send reports its status.
        if (head.status != 200)
            return {};
        if (!length_)
            length_ = announcedLength(head).value_or(0);
        if (auto r = open(); !r)
            return r;
        while (!piece.empty())
        {
            auto n = std::min(piece.size(), kDownloadChunkBytes - buffer_.size());
            buffer_.append(piece.substr(0, n));
            piece.remove_prefix(n);
            if (buffer_.size() == kDownloadChunkBytes)
                if (auto r = flush(); !r)
                    return r;
        }
        return {};
    }

    Result<void> flush()
    {
        if (buffer_.empty())
            return {};
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size())
            return failf("write {}: {}", target_.string(), std::strerror(errno));
        received_ += buffer_.size();
        buffer_.clear();
        if (length_ && *length_ > 0 && progress_)
            progress_(static_cast<double>(received_) / static_cast<double>(*length_));
        return {};
    }

    Result<void> close()
    {
        auto* f = file_.release();
        if (std::fclose(f) != 0)
            return failf("close {}: {}", target_.string(), std::strerror(errno));
        return {};
    }

    [[nodiscard]] std::uint64_t received() const { return received_ + buffer_.size(); }
    [[nodiscard]] std::uint64_t length() const { return length_.value_or(0); }

private:
    std::filesystem::path target_;
    const Progress& progress_;
    std::unique_ptr<std::FILE, FileClose> file_;
    std::string buffer_;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> length_;
};

} // namespace

Result<void> download(const Context& ctx, net::Client& client, const std::string& url, const std::filesystem::path& target,
                      const Progress& progress)
{
    Sink sink(target, progress);
    net::Request req;
    req.url = url;
    // The client must not decode: the length check counts the bytes as sent.
    req.headers.push_back({"Accept-Encoding", "identity"});
    req.onBody = [&sink](const net::Response& head, std::string_view piece)
    {
        return sink.take(head, piece);
    };
    auto res = client.send(ctx, std::move(req));
    if (!res)
    {
        // A connection that closes before the announced length is curl's "partial file"; what
        // matters to the viewer is that the download broke off.
        if (!res.error().is(Errc::Canceled) && !res.error().is(Errc::DeadlineExceeded) && sink.length() > 0 &&
            sink.received() != sink.length())
            return fail("загрузка прервалась");
        return fail(res.error());
    }
    if (res->status != 200)
        return failf("загрузка: {}", res->statusText);
    if (auto r = sink.open(); !r)
        return r;
    if (auto r = sink.flush(); !r)
        return r;
    if (sink.length() > 0 && sink.received() != sink.length())
        return fail("загрузка прервалась");
    return sink.close();
}

} // namespace nemra::update
