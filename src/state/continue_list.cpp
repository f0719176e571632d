#include "state/continue_list.h"

namespace nemra::state
{

std::vector<ContinueItem> continueList(const Context& ctx, const Store& store, const TitleLookup& lookup)
{
    std::vector<ContinueItem> out;
    for (auto& p : store.recent(ctx, kContinueRows))
    {
        if (p.finished && p.episode == 0)
            continue;
        auto title = lookup(ctx, p.titleId);
        if (!title)
            continue;
        // The row shows posters and names only; descriptions would make the home page heavy.
        title->overview.clear();
        out.push_back({std::move(*title), std::move(p)});
    }
    return out;
}

} // namespace nemra::state
