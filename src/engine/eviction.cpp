/*
 * Arithmetic on piece ranges and cache sizes, with no locks or stored state: protectedRanges
 * divides the cache among the readers and turns each position into pieces to spare, and
 * chooseVictims picks what to free.
 */
#include "engine/eviction.h"

#include <algorithm>

namespace nemra::engine
{

bool inRanges(const std::vector<PieceRange>& ranges, int index)
{
    return std::ranges::any_of(ranges, [&](const PieceRange& r) { return r.first <= index && index < r.end; });
}

std::int64_t effectiveReadahead(std::int64_t readahead, std::int64_t capacity, int readers)
{
    // Two readers on a capacity of 400 get at most 400 / 4 = 100 each; zero readers must not reach
    // the division.
    if (readers > 0)
        return std::min(readahead, capacity / (2 * static_cast<std::int64_t>(readers)));
    return readahead;
}

PieceRange readerWindow(const ReaderSpot& spot, std::int64_t pieceLength, std::int64_t ra)
{
    constexpr std::int64_t maxBack = 32LL << 20;
    const std::int64_t back = std::min(ra / 4, maxBack);
    const std::int64_t p = spot.fileOffset + spot.pos;
    const std::int64_t start = std::max(p - back, spot.fileOffset);
    // The + 1 makes the end exclusive: pieces of 10, fileOffset 100, pos 50 and ra 40 give [14,
    // 20).
    return {static_cast<int>(start / pieceLength), static_cast<int>((p + ra) / pieceLength + 1)};
}

RangeMap protectedRanges(const std::vector<TorrentReaders>& torrents, std::int64_t readahead, std::int64_t capacity,
                         int readerCount)
{
    const std::int64_t ra = effectiveReadahead(readahead, capacity, readerCount);
    RangeMap out;
    for (const auto& t : torrents)
    {
        // readerWindow divides by the piece length.
        if (t.readers.empty() || t.pieceLength <= 0)
            continue;
        auto& list = out[t.key];
        for (const auto& r : t.readers)
            list.push_back(readerWindow(r, t.pieceLength, ra));
    }
    return out;
}

std::vector<std::size_t> chooseVictims(std::vector<EvictionCandidate> candidates, std::int64_t used, std::int64_t capacity)
{
    std::ranges::sort(candidates, {}, &EvictionCandidate::accessed);
    const std::int64_t threshold = capacity * 9 / 10;
    std::vector<std::size_t> out;
    for (const auto& c : candidates)
    {
        // Tested before each take: capacity 100, used 105 and pieces of 8 go 105, 97, 89 and stop.
        if (used <= threshold)
            break;
        used -= c.size;
        out.push_back(c.id);
    }
    return out;
}

} // namespace nemra::engine
