/*
 * Serves bytes from a string, or from another stream under a budget, moving on by the count each
 * read delivered.
 */
#include "media/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace nemra::media
{

Result<std::size_t> MemoryStream::read(const Context& ctx, char* buf, std::size_t n)
{
    if (auto err = ctx.err())
        return fail(*err);
    std::size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
}

Result<std::size_t> LimitedStream::read(const Context& ctx, char* buf, std::size_t n)
{
    // A spent budget reads as the end of the data, without touching the underlying stream.
    if (left_ == 0)
        return std::size_t{0};
    auto k = in_.read(ctx, buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, left_)));
    // A failed read costs nothing, and a short one only what arrived.
    if (k)
        left_ -= *k;
    return k;
}

} // namespace nemra::media
