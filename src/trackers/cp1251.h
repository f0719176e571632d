#pragma once

#include <string>
#include <string_view>

namespace nemra::trackers
{

// text converted to windows-1251 and form-encoded: letters, digits, '-', '_', '.', '~' stay, a
// blank becomes '+', every other byte %XX. Characters the code page lacks are sent as '?'.
// NNM-Club reads its search form in windows-1251 only.
std::string cp1251(std::string_view text);

// Form-encodes bytes as above, without any code-page conversion.
std::string formEscape(std::string_view bytes);

// A windows-1251 page as UTF-8; the one byte the code page leaves undefined becomes U+FFFD.
std::string decodeWindows1251(std::string_view bytes);

} // namespace nemra::trackers
