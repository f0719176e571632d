#pragma once

#include <string_view>

#include "release/options.h"
#include "tv/files_view.h"
#include "tv/pieces.h"

namespace nemra::tv
{

// The value of a choice ("voice", "quality", "season") the panel marks as current: the
// selected one, else what the ready file listing was made with. Empty for other words.
std::string currentChoice(std::string_view what, const release::Options& options, const std::optional<FilesSoon>& files);
// Whether the panel needs the file listing to know its current value.
bool needsFiles(std::string_view what, const release::Options& options);

// The panel listing the offered values of one choice; picking one closes the panel and reloads
// the title page with the value in its query, which stores it.
json chooseDocument(std::string_view base, std::string_view id, std::string_view what, const release::Options& options,
                    std::string_view current);

// The not-found reply in the shape of a panel (a list within eight columns).
json chooseNotFoundDocument();

} // namespace nemra::tv
