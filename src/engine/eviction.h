#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "engine/hash.h"

namespace nemra::engine
{

// Half-open range of piece indexes [first, end).
struct PieceRange
{
    int first = 0;
    int end = 0;
    bool operator==(const PieceRange&) const = default;
};

using RangeMap = std::map<TorrentKey, std::vector<PieceRange>>;

bool inRanges(const std::vector<PieceRange>& ranges, int index);

// Readahead of each of n open readers: all forward windows together stay within half the cache.
std::int64_t effectiveReadahead(std::int64_t readahead, std::int64_t capacity, int readers);

// Where one reader stands: its file's offset in the torrent and its position in the file.
struct ReaderSpot
{
    std::int64_t fileOffset = 0;
    std::int64_t pos = 0;
};

// The pieces eviction must spare around one reader: ra ahead, a quarter of ra (at most 32 MiB)
// behind, never before the file's first byte. The end is deliberately not clamped to the file.
PieceRange readerWindow(const ReaderSpot& spot, std::int64_t pieceLength, std::int64_t ra);

// The open readers of one torrent whose metadata is known.
struct TorrentReaders
{
    TorrentKey key;
    std::int64_t pieceLength = 0;
    std::vector<ReaderSpot> readers;
};

// Per torrent, the windows of all its readers; readerCount counts every open reader of every
// torrent, since they all share the one cache.
RangeMap protectedRanges(const std::vector<TorrentReaders>& torrents, std::int64_t readahead, std::int64_t capacity,
                         int readerCount);

// A held, complete piece that eviction may take.
struct EvictionCandidate
{
    std::size_t id = 0; // caller's handle
    std::int64_t size = 0;
    std::int64_t accessed = 0;
};

// The candidates to free, oldest access first, until used is at most 90 % of capacity.
std::vector<std::size_t> chooseVictims(std::vector<EvictionCandidate> candidates, std::int64_t used, std::int64_t capacity);

} // namespace nemra::engine
