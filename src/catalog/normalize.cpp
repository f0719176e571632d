/*
 * Builds the search form in one pass over the code points, holding each blank back until another
 * kept character follows.
 */
#include "catalog/normalize.h"

#include <string>

#include "core/text.h"

namespace nemra::catalog
{

std::string normalize(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pendingBlank = false;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        char32_t cp = text::toLower(text::nextCodePoint(text, pos));
        if (cp == U'ё')
            cp = U'е';
        else if (!text::isLetter(cp) && !text::isDigit(cp))
        {
            // Separators before the first kept character produce nothing.
            pendingBlank = !out.empty();
            continue;
        }
        // Writing the blank only now drops trailing separators: "A -- b!" gives "a b".
        if (pendingBlank)
            out.push_back(' ');
        pendingBlank = false;
        text::appendUtf8(out, cp);
    }
    return out;
}

} // namespace nemra::catalog
