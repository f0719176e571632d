/*
 * Pure piece arithmetic: a read position becomes a window, the windows of a torrent become one
 * priority per piece, and the difference to the last list sent becomes the changes.
 */
#include "engine/window.h"

#include <algorithm>

namespace nemra::engine
{

namespace
{
constexpr std::uint8_t defaultPriority = 4;
constexpr std::uint8_t topPriority = 7;
} // namespace

std::vector<std::uint8_t> windowPriorities(int numPieces, const std::vector<Window>& windows)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(numPieces, 0)), 0);
    for (const auto& w : windows)
    {
        for (int p = std::max(w.first, 0); p <= w.last && p < numPieces; ++p)
        {
            // A window of 5 to 9 gives pieces 5 and 6 priority 7, and 7 to 9 priority 4.
            const std::uint8_t prio = p <= w.first + 1 ? topPriority : defaultPriority;
            // Where windows overlap, the higher priority wins, whatever their order.
            out[p] = std::max(out[p], prio);
        }
    }
    return out;
}

std::vector<std::pair<int, std::uint8_t>> priorityChanges(const std::vector<std::uint8_t>& sent,
                                                          const std::vector<std::uint8_t>& want)
{
    std::vector<std::pair<int, std::uint8_t>> out;
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        const std::uint8_t before = i < sent.size() ? sent[i] : 0;
        if (before != want[i])
            out.emplace_back(static_cast<int>(i), want[i]);
    }
    return out;
}

Window readaheadWindow(std::int64_t at, std::int64_t ra, std::int64_t fileEnd, std::int64_t pieceLength)
{
    // With at 900, ra 500 and fileEnd 1000 the last byte is 999; it never falls before at.
    const std::int64_t lastByte = std::max(at, std::min(at + std::max<std::int64_t>(ra, 1), fileEnd) - 1);
    return {static_cast<int>(at / pieceLength), static_cast<int>(lastByte / pieceLength)};
}

} // namespace nemra::engine
