#include "engine/entry.h"

#include <libtorrent/download_priority.hpp>

namespace nemra::engine
{

namespace lt = libtorrent;

namespace
{

// Every window of a torrent, the lingering one included.
std::vector<Window> allWindows(const Entry& en)
{
    std::vector<Window> all;
    for (const auto& [_, win] : en.windows)
        all.push_back(win);
    if (en.lingering)
        all.push_back(*en.lingering);
    return all;
}

// Only the changes since the last call; the caller holds en.winMu.
void sendPriorities(Entry& en)
{
    auto want = windowPriorities(en.numPieces, allWindows(en));
    auto changes = priorityChanges(en.sent, want);
    en.sent = std::move(want);
    if (changes.empty())
        return;
    std::vector<std::pair<lt::piece_index_t, lt::download_priority_t>> pack;
    pack.reserve(changes.size());
    for (auto [p, prio] : changes)
        pack.emplace_back(lt::piece_index_t(p), lt::download_priority_t(prio));
    quietly([&] { en.h.prioritize_pieces(pack); });
}

} // namespace

void setWindow(Entry& en, const Reader& r, std::optional<Window> w)
{
    std::lock_guard lock(en.winMu);
    if (w)
    {
        en.windows[&r] = *w;
        en.lingering.reset(); // a live reader has taken over
    }
    else if (auto it = en.windows.find(&r); it != en.windows.end())
    {
        // With nothing left wanted, libtorrent tells the peers it is not interested, which
        // ends its request slow start on every connection for good: the next reader, often
        // the same player reconnecting for a seek or the body after a probe request, would
        // then start with two requests in flight until the next rate sample. Keeping the
        // last window wanted a moment bridges that gap.
        if (en.windows.size() == 1)
        {
            en.lingering = it->second;
            en.lingerUntil = Clock::now() + lingerAfterClose;
        }
        en.windows.erase(it);
    }
    sendPriorities(en);
}

void endLinger(Entry& en, Clock::time_point now)
{
    std::lock_guard lock(en.winMu);
    if (!en.lingering || now < en.lingerUntil)
        return;
    en.lingering.reset();
    sendPriorities(en);
}

void resendPriorities(Entry& en)
{
    std::lock_guard lock(en.winMu);
    en.sent = windowPriorities(en.numPieces, allWindows(en));
    std::vector<lt::download_priority_t> pack;
    pack.reserve(en.sent.size());
    for (auto prio : en.sent)
        pack.emplace_back(prio);
    quietly([&] { en.h.prioritize_pieces(pack); });
}

} // namespace nemra::engine
