#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nemra::text
{

// Escapes s for use as one URL path segment: everything but the RFC 3986 unreserved
// characters (ALPHA, DIGIT, '-', '.', '_', '~') and the sub-delims and ':' '@' that a segment
// may carry is written as %XX of its UTF-8 bytes; '/', '?', '#', '%' and blanks are escaped.
std::string pathEscape(std::string_view s);
// Escapes s for a query value: as pathEscape, but a blank becomes '+' and '&', '=', '+' are escaped.
std::string queryEscape(std::string_view s);
// Reverses the escaping of a path segment (plusAsSpace false) or a query value (true).
// Fails on a bad %XX sequence.
std::optional<std::string> unescape(std::string_view s, bool plusAsSpace);
// "k1=v1&k2=v2" with queryEscape applied to every key and value, in the given order.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);
// Splits a raw query into unescaped key/value pairs, in order; bad escapes are kept as written.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery);

// Decodes the code point at s[pos] and advances pos past it; an invalid byte decodes as
// U+FFFD and advances by one, so every walk ends.
char32_t nextCodePoint(std::string_view s, std::size_t& pos);
void appendUtf8(std::string& out, char32_t cp);
std::u32string toUtf32(std::string_view s);
std::string toUtf8(std::u32string_view s);

// Unicode simple lower-case mapping of one code point / of a whole UTF-8 text.
char32_t toLower(char32_t cp);
std::string toLower(std::string_view s);
// Letters and digits as the Unicode general categories L* and N* say (for the common scripts).
bool isLetter(char32_t cp);
bool isDigit(char32_t cp);

std::string_view trimSpace(std::string_view s);

} // namespace nemra::text
