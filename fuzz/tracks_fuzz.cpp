// The head of a Matroska file from a swarm: element headers, the track list and its entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "core/context.h"
#include "media/tracks.h"

using namespace nemra;
using nemra::fuzz::require;

namespace
{

// Hands the data out in pieces of varying size, as the engine's reader does when pieces arrive.
class ChoppyStream : public media::ByteStream
{
public:
    ChoppyStream(std::string_view data, unsigned seed)
        : data_(data)
        , step_(seed % 17 + 1)
    {
    }

    Result<std::size_t> read(const Context&, char* buf, std::size_t n) override
    {
        step_ = step_ * 5 % 8191 + 1;
        std::size_t k = std::min({n, data_.size() - pos_, step_});
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return k;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
    std::size_t step_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned seed = data[0];
    const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Context ctx = Context::background();

    if (auto h = media::elementAt(file))
        require(h->length <= file.size() && h->length <= 12, "element header longer than its bytes");

    const auto tracks = media::parseTracks(file);
    for (std::size_t i = 0; i < tracks.size(); ++i)
        require(tracks[i].number == static_cast<int>(i) + 1, "audio tracks not numbered from 1 in order");

    media::MemoryStream whole{std::string(file)};
    auto a = media::audioTracks(ctx, whole);
    ChoppyStream pieces(file, seed);
    auto b = media::audioTracks(ctx, pieces);
    // How the bytes arrive must not change what is read from them.
    require(a.has_value() == b.has_value(), "result depends on how the stream is cut");
    if (a)
        require(*a == *b, "tracks depend on how the stream is cut");
    else
        require(a.error().message == b.error().message, "error depends on how the stream is cut");

    media::MemoryStream again{std::string(file)};
    const auto listing = media::trackListing(ctx, "Film.2024.1080p.MKV", again);
    require(listing.is_array() || listing.is_null(), "listing is neither tracks nor null");
    if (a && !a->empty())
        (void)media::trackFor(*a, "Red Head Sound");
    return 0;
}
