#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "state/types.h"

namespace nemra::state
{

// "voice", "quality", "season", each left out when empty or 0.
nlohmann::ordered_json toJSON(const Prefs& p);
// Every key in field order; "season" and "episode" left out when 0.
nlohmann::ordered_json toJSON(const Progress& p);
// {"title": the title without its overview, "progress": ...}.
nlohmann::ordered_json toJSON(const ContinueItem& item);
// Always an array, empty when there is nothing to continue.
nlohmann::ordered_json toJSON(const std::vector<ContinueItem>& items);

// Request bodies. The body must be one JSON object; unknown keys are ignored, a missing key or
// a null leaves the zero value, and a value of the wrong type (a fraction or an out-of-range
// number where an integer belongs included) is an error with the decoder's words.
Result<Prefs> decodePrefs(std::string_view body);
// "updated" is checked for its type like any key but its value is not kept: the store sets it.
Result<Progress> decodeProgress(std::string_view body);

} // namespace nemra::state
