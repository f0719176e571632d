/*
 * Answers the catalog's search, browse and genre queries. Each method leases a pooled connection,
 * takes a cached statement from it, binds the request's values and steps through the rows; search
 * and browse share collect, which turns rows into titles. The lease is held until the last row is
 * read, because the statement belongs to its connection. Request values travel as bound
 * parameters, and the SQL text is put together from fixed pieces only.
 */
#include "catalog/search.h"

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "catalog/catalog.h"
#include "catalog/scan.h"

namespace nemra::catalog
{

namespace
{

// Popularity weighted by rating and by votes, with full weight from 500 votes on. With pop 10,
// rating 8 and 250 votes the score is 10 * 0.64 * 0.5 = 3.2; an anime counts as having 500 votes
// and would score 6.4. The divisors are written as decimals to avoid integer division.
constexpr std::string_view kPopScore =
    "pop * (rating * rating / 100.0) * MIN(1.0, (CASE WHEN kind = 'anime' THEN 500 ELSE votes END) / 500.0) DESC";

// Skips runs of blanks, so no empty word comes out; an empty or blank text gives an empty list.
std::vector<std::string> splitWords(std::string_view s)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < s.size())
    {
        while (i < s.size() && s[i] == ' ')
            ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ')
            ++j;
        if (j > i)
            words.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return words;
}

// Reads rows until the statement ends; a failing step fails the whole read, since a partial
// list would pass for a complete one.
Result<std::vector<Title>> collect(sqlite::Statement& st)
{
    std::vector<Title> out;
    for (;;)
    {
        auto row = st.step();
        if (!row)
            return fail(row.error());
        // A successful step without a row is the normal end of the result.
        if (!*row)
            return out;
        out.push_back(scan(st));
    }
}

// One bound value of a browse condition.
using Param = std::variant<std::string, std::int64_t, double>;

// LIKE's own wildcards in a genre from a request would match other genres; escape them.
std::string likeEscape(std::string_view s)
{
    std::string out;
    for (char c : s)
    {
        // The backslash must be escaped too, as it is the escape character named in the LIKE
        // clause: "a_b" becomes "a\_b".
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

} // namespace

Result<std::vector<Title>> Catalog::search(const Context& ctx, std::string_view query, int limit) const
{
    auto words = splitWords(normalize(query));
    // A query of punctuation alone normalizes to nothing and gets an empty result without taking a
    // connection.
    if (words.empty())
        return std::vector<Title>();
    // Two forms of the same query: "the mat" gives "the"* "mat"* for MATCH, where the blank means
    // that both must occur, and the plain text the mat for the ordering.
    std::string match, joined;
    for (const auto& w : words)
    {
        if (!match.empty())
        {
            match += ' ';
            joined += ' ';
        }
        // normalize leaves only letters and digits, so a word can't break out of its quotes.
        match += '"' + w + "\"*";
        joined += w;
    }

    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    // instr is 1 when the name begins with the whole query. The comparison yields 1 or 0, so DESC
    // puts those names first and pop decides within each group.
    static const std::string sql = "SELECT " + prefixed(kListColumns, "t") +
                                   " FROM titles_fts f JOIN titles t ON t.rowid = f.rowid\n\t\tWHERE titles_fts MATCH "
                                   "?\n\t\tORDER BY instr(f.name, ?) = 1 DESC, t.pop DESC LIMIT ?";
    auto st = (*lease)->cached(sql);
    if (!st)
        return fail(st.error());
    if (auto r = (*st)->bindAll(match, joined, static_cast<std::int64_t>(limit)); !r)
        return fail(r.error());
    return collect(**st);
}

Result<std::vector<Title>> Catalog::browse(const Context& ctx, const Filter& f) const
{
    // The constant condition keeps the WHERE clause valid when no filter is set. From here on, a
    // condition with a placeholder and its value must be added together, since values are bound by
    // position.
    std::vector<std::string> conds{"1"};
    std::vector<Param> params;
    if (!f.kind.empty())
    {
        conds.emplace_back("kind = ?");
        params.emplace_back(f.kind);
    }
    if (!f.genre.empty())
    {
        // Commas around both sides make only whole genres match: ",melodrama,comedy," contains
        // ",comedy," but not ",drama,".
        conds.emplace_back("(',' || genres || ',') LIKE ? ESCAPE '\\'");
        params.emplace_back("%," + likeEscape(f.genre) + ",%");
    }
    if (f.year > 0)
    {
        conds.emplace_back("year >= ?");
        params.emplace_back(f.year);
    }
    if (f.rating > 0)
    {
        // The vote floor comes along with a rating filter, so the rating order below adds it only
        // when f.rating is 0.
        conds.emplace_back("rating >= ? AND (votes >= 300 OR kind = 'anime')");
        params.emplace_back(f.rating);
    }
    // f.sort merely picks one of three fixed orders; an unknown value falls back to popularity.
    std::string order;
    if (f.sort == "rating")
        order = "rating DESC";
    else if (f.sort == "year")
        order = "year DESC, " + std::string(kPopScore);
    else
        order = kPopScore;
    // A rating order must not put thinly voted films and series on top.
    if (f.sort == "rating" && f.rating == 0)
        conds.emplace_back("(votes >= 300 OR kind = 'anime')");

    std::string where;
    for (const auto& c : conds)
    {
        if (!where.empty())
            where += " AND ";
        where += c;
    }
    std::string sql =
        "SELECT " + std::string(kListColumns) + " FROM titles WHERE " + where + " ORDER BY " + order + " LIMIT ? OFFSET ?";

    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    // Only a handful of distinct statements exist (one per combination of set fields), so
    // caching them per connection stays small.
    auto st = (*lease)->cached(sql);
    if (!st)
        return fail(st.error());
    // Parameters count from 1, hence the increment before each use. With kind and year set, they
    // take 1 and 2, the limit 3 and the offset 4.
    int index = 0;
    for (const auto& p : params)
    {
        auto r = std::visit([&](const auto& v) { return (*st)->bind(++index, v); }, p);
        if (!r)
            return fail(r.error());
    }
    // SQLite reads a negative LIMIT as no limit, so sizes of 0 or less must be replaced: -1
    // becomes 60, and 1000 is cut to 500.
    std::int64_t limit = f.limit > 0 ? std::min(f.limit, kMaxPageSize) : kDefaultPageSize;
    if (auto r = (*st)->bind(++index, limit); !r)
        return fail(r.error());
    if (auto r = (*st)->bind(++index, f.offset); !r)
        return fail(r.error());
    return collect(**st);
}

// Counts in memory, because a title's genres share one comma-separated column that SQL can't group
// by directly.
Result<std::vector<std::string>> Catalog::genres(const Context& ctx, std::string_view kind) const
{
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    auto st = (*lease)->cached("SELECT genres FROM titles WHERE kind = ? AND genres != ''");
    if (!st)
        return fail(st.error());
    if (auto r = (*st)->bind(1, kind); !r)
        return fail(r.error());
    std::unordered_map<std::string, int> counts;
    for (;;)
    {
        auto row = (*st)->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            break;
        std::string_view g = (*st)->columnText(0);
        while (!g.empty())
        {
            auto comma = g.find(',');
            auto name = g.substr(0, comma);
            // Skips the empty pieces that doubled commas would produce.
            if (!name.empty())
                ++counts[std::string(name)];
            if (comma == std::string_view::npos)
                break;
            g.remove_prefix(comma + 1);
        }
    }
    // The map has no order of its own, so the counts move to a vector; equal counts are ordered by
    // name, which keeps the result the same between calls.
    std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    std::vector<std::string> out;
    out.reserve(sorted.size());
    for (auto& [name, n] : sorted)
        out.push_back(std::move(name));
    return out;
}

} // namespace nemra::catalog
