/*
 * Turns a Range header into byte ranges, and those into a plan for the reply: status, headers,
 * exact length and the ordered stretches of the body. planRanges passes the header through
 * parseRange and branches on the kind it gets back. Planning reads nothing from the body, so size
 * must be the body's true length. Ranges are kept as a start and a length rather than the header's
 * first and last positions. MemorySource serves a body from a string, with one position shared by
 * seek and read.
 */
#include "http/range.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include <fmt/format.h>

namespace nemra::http
{

namespace
{

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string_view trimOWS(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y)
                      { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// Digits only; a value too large for 64 bits saturates, which is as good as infinite against
// any body size. nullopt when s is empty or holds anything but digits.
std::optional<std::uint64_t> parsePos(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since v * 10 + d could wrap. Once v is kMax it stays there for
        // the remaining digits.
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
    }
    return v;
}

std::string contentRange(const ByteRange& r, std::uint64_t size)
{
    // The last position is inclusive: start 800 with length 200 of 1000 gives "bytes
    // 800-999/1000". A length of 0 would break the subtraction, and parseRange never produces one.
    return fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size);
}

} // namespace

RangeRequest parseRange(std::string_view header, std::uint64_t size)
{
    // Stays empty and is returned for every ignored header, so one malformed item also discards
    // the ranges collected before it: "bytes=0-4,x" asks for the whole body.
    RangeRequest full;
    header = trimOWS(header);
    auto eq = header.find('=');
    if (eq == std::string_view::npos || !equalsIgnoreCase(trimOWS(header.substr(0, eq)), "bytes"))
        return full;

    RangeRequest out;
    bool anyRange = false;
    std::string_view rest = header.substr(eq + 1);
    while (true)
    {
        auto comma = rest.find(',');
        auto item = trimOWS(rest.substr(0, comma));
        if (!item.empty()) // a list may hold empty elements
        {
            // Set even for a range that is dropped later, which keeps "bytes=," (Full) apart from
            // a list whose ranges all lie past the end (Unsatisfiable).
            anyRange = true;
            auto dash = item.find('-');
            if (dash == std::string_view::npos)
                return full;
            auto firstText = trimOWS(item.substr(0, dash));
            auto lastText = trimOWS(item.substr(dash + 1));
            if (firstText.empty())
            {
                auto suffix = parsePos(lastText);
                if (!suffix)
                    return full;
                // "-0" asks for nothing and an empty body has no last bytes: unsatisfiable.
                if (*suffix > 0 && size > 0)
                {
                    // For size 1000, "-200" gives start 800 and length 200, while "-5000" is cut
                    // to the whole body, so size - n can't wrap.
                    auto n = std::min(*suffix, size);
                    out.ranges.push_back({size - n, n});
                }
            }
            else
            {
                auto first = parsePos(firstText);
                if (!first)
                    return full;
                // An open end such as "500-" keeps kMax, which the cut to size - 1 below turns
                // into the last byte.
                std::uint64_t last = kMax;
                if (!lastText.empty())
                {
                    auto l = parsePos(lastText);
                    if (!l || *l < *first)
                        return full;
                    last = *l;
                }
                // Also rules out size 0, so size - 1 can't wrap. With size 1000, "900-2000"
                // becomes start 900, last 999, length 100.
                if (*first < size)
                {
                    last = std::min(last, size - 1);
                    out.ranges.push_back({*first, last - *first + 1});
                }
            }
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    if (!anyRange)
        return full;
    if (out.ranges.empty())
    {
        out.kind = RangeRequest::Kind::Unsatisfiable;
        return out;
    }
    std::uint64_t sum = 0;
    for (const auto& r : out.ranges)
    {
        // Checked after each addition, so the loop stops at the first excess. With size 1000,
        // "0-599,400-999" adds up to 1200 and gets the whole body.
        sum += r.length;
        if (sum > size)
            return full;
    }
    out.kind = RangeRequest::Kind::Partial;
    return out;
}

RangePlan planRanges(std::string_view rangeHeader, std::string_view ifRange, std::uint64_t size, std::string_view contentType,
                     std::string_view boundary)
{
    RangePlan plan;
    plan.headers.push_back({"Accept-Ranges", "bytes"});
    auto req = ifRange.empty() ? parseRange(rangeHeader, size) : RangeRequest{};

    switch (req.kind)
    {
    case RangeRequest::Kind::Unsatisfiable:
        plan.status = 416;
        plan.headers.push_back({"Content-Range", fmt::format("bytes */{}", size)});
        return plan;

    case RangeRequest::Kind::Full:
        if (!contentType.empty())
            plan.headers.push_back({"Content-Type", std::string(contentType)});
        plan.contentLength = size;
        // An empty body gets no piece at all, so its stream ends on the first read.
        if (size > 0)
            plan.pieces.push_back({{}, true, {0, size}});
        return plan;

    case RangeRequest::Kind::Partial:
        break;
    }

    plan.status = 206;
    if (req.ranges.size() == 1)
    {
        const auto& r = req.ranges.front();
        if (!contentType.empty())
            plan.headers.push_back({"Content-Type", std::string(contentType)});
        plan.headers.push_back({"Content-Range", contentRange(r, size)});
        plan.contentLength = r.length;
        plan.pieces.push_back({{}, true, r});
        return plan;
    }

    plan.headers.push_back({"Content-Type", fmt::format("multipart/byteranges; boundary={}", boundary)});
    for (std::size_t i = 0; i < req.ranges.size(); ++i)
    {
        const auto& r = req.ranges[i];
        // From the second part on, the text starts with the CRLF that ends the previous part's
        // data.
        std::string head =
            fmt::format("{}--{}\r\nContent-Range: {}\r\n", i == 0 ? "" : "\r\n", boundary, contentRange(r, size));
        if (!contentType.empty())
            head += fmt::format("Content-Type: {}\r\n", contentType);
        head += "\r\n";
        // Counts head before it is moved into its piece. The sum must match the pieces byte for
        // byte, because it becomes the Content-Length.
        plan.contentLength += head.size() + r.length;
        plan.pieces.push_back({std::move(head), false, {}});
        plan.pieces.push_back({{}, true, r});
    }
    std::string tail = fmt::format("\r\n--{}--\r\n", boundary);
    plan.contentLength += tail.size();
    plan.pieces.push_back({std::move(tail), false, {}});
    return plan;
}

std::string newBoundary()
{
    // One generator per thread, seeded on first use, so concurrent replies need no lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format("{:016x}{:016x}", rng(), rng());
}

Result<void> MemorySource::seek(std::uint64_t offset)
{
    // Seeking exactly to the end is allowed; the next read then returns 0.
    if (offset > data_.size())
        return fail("seek past the end");
    pos_ = static_cast<std::size_t>(offset);
    return {};
}

Result<std::size_t> MemorySource::read(char* buf, std::size_t n)
{
    // pos_ never exceeds data_.size(), which seek and read both maintain, so the subtraction can't
    // wrap.
    std::size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
}

} // namespace nemra::http
