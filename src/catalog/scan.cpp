/*
 * Holds the two halves of a list read: prefixed qualifies the column list for a query with a join,
 * and scan reads the resulting row by position.
 */
#include "catalog/scan.h"

namespace nemra::catalog
{

std::string prefixed(std::string_view columns, std::string_view prefix)
{
    std::string out;
    for (;;)
    {
        // Only a comma followed by a blank separates columns.
        auto sep = columns.find(", ");
        if (!out.empty())
            out += ", ";
        out += prefix;
        out += '.';
        out += columns.substr(0, sep);
        if (sep == std::string_view::npos)
            break;
        columns.remove_prefix(sep + 2);
    }
    return out;
}

Title scan(const sqlite::Statement& st)
{
    Title t;
    // The indexes follow kListColumns, so the two must change together.
    t.id = st.columnText(0);
    t.kind = st.columnText(1);
    t.title = st.columnText(2);
    t.original = st.columnText(3);
    t.year = st.columnInt64(4);
    t.poster = st.columnText(5);
    t.backdrop = st.columnText(6);
    t.rating = st.columnDouble(7);
    t.votes = st.columnInt64(8);
    std::string_view genres = st.columnText(9);
    // "a,b" gives two genres; an empty column gives none.
    while (!genres.empty())
    {
        auto comma = genres.find(',');
        t.genres.emplace_back(genres.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        genres.remove_prefix(comma + 1);
    }
    t.pop = st.columnDouble(10);
    return t;
}

} // namespace nemra::catalog
