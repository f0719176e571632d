#pragma once

#include <string>
#include <string_view>

namespace nemra::desktop
{

// A blank as '+', every byte but letters, digits and "-_.~" as %XX: the form of a query value.
std::string queryEscape(std::string_view s);
// One path segment: a blank as %20 and '/' as %2F, so an id can never add a segment.
std::string pathEscape(std::string_view s);

// "genre=&kind=movie&limit=60&offset=0&sort=pop", keys in alphabetical order; "year" only when
// above 0 and the rating floor "rating=7" only for the sort "rating".
std::string browseQuery(std::string_view kind, std::string_view genre, std::string_view sort, int year, int offset);
// "quality=..&season=..&voice=..", "season" only when above 0.
std::string choiceQuery(std::string_view voice, std::string_view quality, int season);

} // namespace nemra::desktop
