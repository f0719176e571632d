#pragma once

#include <vector>

#include "catalog/types.h"
#include "state/types.h"

namespace nemra::desktop
{

class Ui;

// What the home page shows: the titles to continue and the service's shelves.
struct HomeData
{
    std::vector<state::ContinueItem> cont;
    std::vector<catalog::ShelfView> shelves;
};

// Loads the home page in the background, then makes it the whole stack and the cached page of
// the first section.
void showHome(Ui& ui);

} // namespace nemra::desktop
