#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace nemra::engine
{

// Inclusive piece range [first, last] a reader wants fetched.
struct Window
{
    int first = 0;
    int last = -1;
};

// Download priorities of every piece of a torrent from its readers' windows: 0 outside every
// window, top priority for the piece a reader stands in and the next one, the default elsewhere.
std::vector<std::uint8_t> windowPriorities(int numPieces, const std::vector<Window>& windows);

// The (piece, priority) pairs that turn `sent` into `want`.
std::vector<std::pair<int, std::uint8_t>> priorityChanges(const std::vector<std::uint8_t>& sent,
                                                          const std::vector<std::uint8_t>& want);

// The window of a reader at absolute torrent offset `at` with readahead ra, within the file that
// ends (exclusive) at fileEnd.
Window readaheadWindow(std::int64_t at, std::int64_t ra, std::int64_t fileEnd, std::int64_t pieceLength);

} // namespace nemra::engine
