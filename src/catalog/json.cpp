/*
 * Turns JSON documents into the catalog's structs and back, and inflates gzip data. Each decoder
 * hands parseObject a visitor that routes top-level fields to the read helpers, which work down
 * from lists through titles and shelves to single strings and numbers. The helpers fill a variable
 * of the caller and report failure through Result; the first error ends the decode, so a
 * half-filled struct is never returned. Text is copied on the way, because the parser that owns it
 * lives only while parseObject runs. The toJSON overloads go the other way, with the short keys
 * readTitle understands.
 */
#include "catalog/json.h"

#include <cmath>
#include <limits>

#include <simdjson.h>
#include <zlib.h>

#include <fmt/format.h>

namespace nemra::catalog
{

namespace dom = simdjson::dom;

namespace
{

Error jsonError(simdjson::error_code code)
{
    return Error(fmt::format("json: {}", simdjson::error_message(code)));
}

// want completes the sentence: a string under "y" gives: json: cannot read "y" as an integer.
Error typeError(std::string_view key, std::string_view want)
{
    return Error(fmt::format("json: cannot read \"{}\" as {}", key, want));
}

Result<void> readString(dom::element v, std::string_view key, std::string& out)
{
    // Returning before out is touched is what leaves the caller's default in place.
    if (v.is_null())
        return {};
    std::string_view s;
    // get returns an error code, so a true condition means that the value is not a string.
    if (v.get_string().get(s))
        return fail(typeError(key, "a string"));
    // s points into the parser's memory; assign makes the copy that outlives it.
    out.assign(s);
    return {};
}

Result<void> readInt(dom::element v, std::string_view key, std::int64_t& out)
{
    if (v.is_null())
        return {};
    // simdjson types a number by its spelling: 2014 is INT64, 2014.0 is DOUBLE, and an integer too
    // large for INT64 is UINT64. value_unsafe skips the type check, so each call must stay under
    // the case that has established the type.
    switch (v.type())
    {
    case dom::element_type::INT64:
        out = v.get_int64().value_unsafe();
        return {};
    case dom::element_type::UINT64:
        // 9223372036854775807 still fits; one more is refused here rather than wrapping to a
        // negative number.
        if (v.get_uint64().value_unsafe() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(typeError(key, "a 64-bit integer"));
        out = static_cast<std::int64_t>(v.get_uint64().value_unsafe());
        return {};
    case dom::element_type::DOUBLE:
    {
        // 2014.0 is still a year; 2014.5 is not.
        double d = v.get_double().value_unsafe();
        // The bound lies just under 2^53 (about 9.007e15), up to which a double holds every
        // integer exactly. It also keeps the cast below within the range of int64.
        if (std::trunc(d) != d || std::fabs(d) > 9e15)
            return fail(typeError(key, "an integer"));
        out = static_cast<std::int64_t>(d);
        return {};
    }
    default:
        return fail(typeError(key, "an integer"));
    }
}

Result<void> readDouble(dom::element v, std::string_view key, double& out)
{
    if (v.is_null())
        return {};
    // A rating of 8 may be written without a fraction and then arrives as an integer, so all three
    // number types are accepted. Integers beyond 2^53 can lose their low digits in the conversion.
    switch (v.type())
    {
    case dom::element_type::DOUBLE:
        out = v.get_double().value_unsafe();
        return {};
    case dom::element_type::INT64:
        out = static_cast<double>(v.get_int64().value_unsafe());
        return {};
    case dom::element_type::UINT64:
        out = static_cast<double>(v.get_uint64().value_unsafe());
        return {};
    default:
        return fail(typeError(key, "a number"));
    }
}

// Clears out before looking at the value, unlike the scalar readers, so a null gives an empty list
// and a repeated key replaces the earlier list instead of adding to it.
Result<void> readStrings(dom::element v, std::string_view key, std::vector<std::string>& out)
{
    out.clear();
    if (v.is_null())
        return {};
    dom::array arr;
    if (v.get_array().get(arr))
        return fail(typeError(key, "a list"));
    out.reserve(arr.size());
    for (dom::element e : arr)
    {
        std::string_view s;
        // Null is tolerated for the whole list but not inside it: ["a", null] is an error.
        if (e.get_string().get(s))
            return fail(typeError(key, "a list of strings"));
        out.emplace_back(s);
    }
    return {};
}

// Accepts the keys in any order and requires none of them: an object without "id" yields a Title
// with an empty id.
Result<Title> readTitle(dom::element v)
{
    dom::object obj;
    if (v.get_object().get(obj))
        return fail(typeError("titles", "a list of objects"));
    Title t;
    for (auto field : obj)
    {
        std::string_view k = field.key;
        // Starts as success, so a key that matches no branch passes the check after the chain and
        // is skipped.
        Result<void> r;
        if (k == "id")
            r = readString(field.value, k, t.id);
        else if (k == "k")
            r = readString(field.value, k, t.kind);
        else if (k == "t")
            r = readString(field.value, k, t.title);
        else if (k == "o")
            r = readString(field.value, k, t.original);
        else if (k == "y")
            r = readInt(field.value, k, t.year);
        else if (k == "p")
            r = readString(field.value, k, t.poster);
        else if (k == "b")
            r = readString(field.value, k, t.backdrop);
        else if (k == "r")
            r = readDouble(field.value, k, t.rating);
        else if (k == "v")
            r = readInt(field.value, k, t.votes);
        else if (k == "g")
            r = readStrings(field.value, k, t.genres);
        else if (k == "pop")
            r = readDouble(field.value, k, t.pop);
        else if (k == "d")
            r = readString(field.value, k, t.overview);
        if (!r)
            return fail(r.error());
    }
    return t;
}

// Serves both a snapshot's "titles" and a delta's "upsert"; key is only there to name the list in
// an error.
Result<void> readTitles(dom::element v, std::string_view key, std::vector<Title>& out)
{
    out.clear();
    if (v.is_null())
        return {};
    dom::array arr;
    if (v.get_array().get(arr))
        return fail(typeError(key, "a list"));
    out.reserve(arr.size());
    for (dom::element e : arr)
    {
        // One unreadable title fails the whole list, so a shortened catalog is never taken for a
        // full one.
        auto t = readTitle(e);
        if (!t)
            return fail(t.error());
        out.push_back(std::move(*t));
    }
    return {};
}

// Takes the title ids of a shelf as they stand; whether a title with such an id exists is not
// checked here.
Result<void> readShelves(dom::element v, std::vector<Shelf>& out)
{
    out.clear();
    if (v.is_null())
        return {};
    dom::array arr;
    if (v.get_array().get(arr))
        return fail(typeError("shelves", "a list"));
    for (dom::element e : arr)
    {
        dom::object obj;
        if (e.get_object().get(obj))
            return fail(typeError("shelves", "a list of objects"));
        Shelf s;
        for (auto field : obj)
        {
            std::string_view k = field.key;
            Result<void> r;
            if (k == "id")
                r = readString(field.value, k, s.id);
            else if (k == "name")
                r = readString(field.value, k, s.name);
            else if (k == "ids")
                r = readStrings(field.value, k, s.ids);
            if (!r)
                return fail(r.error());
        }
        out.push_back(std::move(s));
    }
    return {};
}

// Parses a document whose top level must be an object and hands each field to visit.
template <class Visit>
Result<void> parseObject(std::string_view json, Visit&& visit)
{
    // The parser owns the tree that root and every field point into, so visit must copy whatever
    // it wants to keep.
    dom::parser parser;
    // simdjson reads in blocks that may pass the end of the text; padded_string copies the input
    // with the spare bytes this needs.
    simdjson::padded_string padded(json);
    dom::element root;
    if (auto err = parser.parse(padded).get(root))
        return fail(jsonError(err));
    dom::object obj;
    // A list or a bare number is valid JSON and passes the parse above, so the top level needs its
    // own check.
    if (root.get_object().get(obj))
        return fail("json: the document is not an object");
    // Fields come in document order, and the first error from visit stops the walk.
    for (auto field : obj)
        if (auto r = visit(field.key, field.value); !r)
            return r;
    return {};
}

} // namespace

// No key is required, so "{}" decodes to a snapshot with an empty version and no titles or
// shelves.
Result<Snapshot> decodeSnapshot(std::string_view json)
{
    Snapshot s;
    auto r = parseObject(json,
                         [&](std::string_view k, dom::element v) -> Result<void>
                         {
                             if (k == "version")
                                 return readString(v, k, s.version);
                             if (k == "titles")
                                 return readTitles(v, k, s.titles);
                             if (k == "shelves")
                                 return readShelves(v, s.shelves);
                             return {};
                         });
    if (!r)
        return fail(r.error());
    return s;
}

// A missing "shelves", a null and an empty list all end as an empty d.shelves, which for a delta
// means that the shelves are not replaced.
Result<Delta> decodeDelta(std::string_view json)
{
    Delta d;
    auto r = parseObject(json,
                         [&](std::string_view k, dom::element v) -> Result<void>
                         {
                             if (k == "base")
                                 return readString(v, k, d.base);
                             if (k == "version")
                                 return readString(v, k, d.version);
                             if (k == "upsert")
                                 return readTitles(v, k, d.upsert);
                             if (k == "remove")
                                 return readStrings(v, k, d.remove);
                             if (k == "shelves")
                                 return readShelves(v, d.shelves);
                             return {};
                         });
    if (!r)
        return fail(r.error());
    return d;
}

Result<UpdateIndex> decodeIndex(std::string_view json)
{
    UpdateIndex idx;
    auto r = parseObject(json,
                         [&](std::string_view k, dom::element v) -> Result<void>
                         {
                             if (k == "latest")
                                 return readString(v, k, idx.latest);
                             if (k == "deltas")
                             {
                                 idx.deltas.clear();
                                 if (v.is_null())
                                     return {};
                                 dom::object obj;
                                 if (v.get_object().get(obj))
                                     return fail(typeError(k, "an object"));
                                 // Each key is a base version and each value its delta path, kept
                                 // as pairs in document order. A null path stays in the list as an
                                 // empty string, and a wrong type is reported under "deltas"
                                 // rather than under the version.
                                 for (auto field : obj)
                                 {
                                     std::string path;
                                     if (auto rr = readString(field.value, k, path); !rr)
                                         return rr;
                                     idx.deltas.emplace_back(std::string(field.key), std::move(path));
                                 }
                             }
                             return {};
                         });
    if (!r)
        return fail(r.error());
    return idx;
}

Result<std::string> gunzip(std::string_view data)
{
    // Ten bytes is the fixed part of a gzip header, and 0x1f 0x8b are its magic bytes.
    if (data.size() < 10 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b)
        return fail("gzip: invalid header");
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own format.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
        return fail("gzip: cannot start the decompressor");
    std::string out;
    // Four times the input is only a first guess; the loop doubles the buffer when it is too
    // small.
    out.reserve(data.size() * 4);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END)
    {
        // Growing a full buffer first means inflate gets room to write on every pass, which the
        // Z_BUF_ERROR test below relies on.
        if (out.size() == out.capacity())
            out.reserve(out.capacity() * 2);
        std::size_t have = out.size();
        // Opens the whole capacity for writing, then cuts back to what was written. With room for
        // 40 bytes and none held, 25 bytes of output leave avail_out at 15, and the size returns
        // to 25.
        out.resize(out.capacity());
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        zs.avail_out = static_cast<uInt>(out.size() - have);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(out.size() - zs.avail_out);
        if (rc == Z_STREAM_END)
            break;
        // As there was output space, no progress with no input left means that the stream stops
        // before its end marker.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0)
        {
            inflateEnd(&zs);
            return fail("gzip: unexpected EOF");
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR)
        {
            Error e(fmt::format("gzip: {}", zs.msg ? zs.msg : "corrupt data"));
            inflateEnd(&zs);
            return fail(std::move(e));
        }
    }
    // z_stream has no destructor, so each way out after a successful inflateInit2 has to call
    // inflateEnd.
    inflateEnd(&zs);
    return out;
}

// ordered_json writes keys in the order they are set here. A field left out reads back through
// readTitle as the same default.
nlohmann::ordered_json toJSON(const Title& t)
{
    nlohmann::ordered_json j;
    j["id"] = t.id;
    j["k"] = t.kind;
    j["t"] = t.title;
    if (!t.original.empty())
        j["o"] = t.original;
    if (t.year != 0)
        j["y"] = t.year;
    if (!t.poster.empty())
        j["p"] = t.poster;
    if (!t.backdrop.empty())
        j["b"] = t.backdrop;
    if (t.rating != 0)
        j["r"] = t.rating;
    if (t.votes != 0)
        j["v"] = t.votes;
    if (!t.genres.empty())
        j["g"] = t.genres;
    if (t.pop != 0)
        j["pop"] = t.pop;
    if (!t.overview.empty())
        j["d"] = t.overview;
    return j;
}

nlohmann::ordered_json toJSON(const Shelf& s)
{
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["name"] = s.name;
    j["ids"] = s.ids;
    return j;
}

// Carries whole titles under "titles", where a Shelf carries only their ids.
nlohmann::ordered_json toJSON(const ShelfView& s)
{
    nlohmann::ordered_json j;
    j["id"] = s.id;
    j["name"] = s.name;
    j["titles"] = toJSON(s.titles);
    return j;
}

nlohmann::ordered_json toJSON(const std::vector<Title>& titles)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    auto arr = nlohmann::ordered_json::array();
    for (const auto& t : titles)
        arr.push_back(toJSON(t));
    return arr;
}

} // namespace nemra::catalog
