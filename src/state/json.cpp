/*
 * Writes preferences, progress and continue lists as JSON, and reads the first two back from
 * request bodies. Output is built in ordered_json, so keys appear in the order they are assigned.
 * On input, parseObject makes sure the body is an object, then a FieldReader fills a zeroed struct
 * through a chain of reads. The decoders check the reader's result once, after the chain, and must
 * do so before they use any field.
 */
#include "state/json.h"

#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "catalog/json.h"

namespace nemra::state
{

namespace
{

using Json = nlohmann::json;

// what only names the target in the message: a body of 3 read as preferences gives "json: cannot
// read a number as preferences".
Result<Json> parseObject(std::string_view body, std::string_view what)
{
    Json j;
    try
    {
        // parse throws on malformed or empty text and on anything that follows the first value.
        // The exception is turned into a Result here, so the decoders report bad JSON the same way
        // as a bad field.
        j = Json::parse(body);
    }
    catch (const Json::exception& e)
    {
        return fail(Errc::InvalidInput, e.what());
    }
    if (!j.is_object())
        return fail(Errc::InvalidInput, fmt::format("json: cannot read a {} as {}", j.type_name(), what));
    return j;
}

// Reads an object's fields in turn. A missing key or a null leaves the field's zero; after the
// first failure the remaining reads are skipped and that error is the result.
class FieldReader
{
public:
    explicit FieldReader(const Json& object)
        : object_(object)
    {
    }

    FieldReader& text(const std::string& key, std::string& out)
    {
        if (const Json* v = next(key))
        {
            if (v->is_string())
                out = v->get<std::string>();
            else
                wrongType(key, "a string", *v);
        }
        return *this;
    }

    // A whole number that fits Int: 2.0 or 1e3 are fractions to this reader.
    template <class Int>
    FieldReader& integer(const std::string& key, Int& out)
    {
        const Json* v = next(key);
        if (!v)
            return *this;
        // A whole number too large for 64 bits is parsed as floating point, so it is refused here
        // as a wrong type and not by the range check below.
        if (!v->is_number_integer())
        {
            wrongType(key, "an integer", *v);
            return *this;
        }
        bool fits = false;
        // The parser keeps non-negative numbers as unsigned and negative ones as signed, so each
        // branch compares within one signedness. For a 32-bit field 3000000000 comes here, exceeds
        // 2147483647 and does not fit, while -1 takes the other branch and fits.
        if (v->is_number_unsigned())
        {
            auto u = v->get<std::uint64_t>();
            fits = u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
            out = static_cast<Int>(u);
        }
        else
        {
            auto s = v->get<std::int64_t>();
            fits = s >= std::numeric_limits<Int>::min() && s <= std::numeric_limits<Int>::max();
            out = static_cast<Int>(s);
        }
        // out has been written even when the value does not fit, so it means nothing until
        // result() is checked; both decoders then return the error and drop the struct.
        if (!fits)
            result_ = fail(Errc::InvalidInput, fmt::format("json: \"{}\" is out of range: {}", key, v->dump()));
        return *this;
    }

    FieldReader& number(const std::string& key, double& out)
    {
        if (const Json* v = next(key))
        {
            // Integers count as numbers too, so a position of 90 is read as 90.0.
            if (v->is_number())
                out = v->get<double>();
            else
                wrongType(key, "a number", *v);
        }
        return *this;
    }

    FieldReader& boolean(const std::string& key, bool& out)
    {
        if (const Json* v = next(key))
        {
            if (v->is_boolean())
                out = v->get<bool>();
            else
                wrongType(key, "a boolean", *v);
        }
        return *this;
    }

    [[nodiscard]] const Result<void>& result() const { return result_; }

private:
    // The value to read, or null when there is nothing to do.
    const Json* next(const std::string& key) const
    {
        if (!result_)
            return nullptr;
        // find copes with a missing key, whereas operator[] on a const object requires the key to
        // exist.
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null())
            return nullptr;
        return &*it;
    }

    void wrongType(const std::string& key, std::string_view want, const Json& v)
    {
        result_ = fail(Errc::InvalidInput, fmt::format("json: \"{}\" must be {}, not a {}", key, want, v.type_name()));
    }

    // Only a reference: the parsed object must outlive the reader, as *j does in both decoders.
    const Json& object_;
    Result<void> result_;
};

} // namespace

nlohmann::ordered_json toJSON(const Prefs& p)
{
    // Made an object explicitly: with all three fields left out, a default value would be written
    // as null instead of {}.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (!p.voice.empty())
        j["voice"] = p.voice;
    if (!p.quality.empty())
        j["quality"] = p.quality;
    if (p.season != 0)
        j["season"] = p.season;
    return j;
}

nlohmann::ordered_json toJSON(const Progress& p)
{
    nlohmann::ordered_json j;
    j["title_id"] = p.titleId;
    j["hash"] = p.hash;
    j["file"] = p.file;
    if (p.season != 0)
        j["season"] = p.season;
    if (p.episode != 0)
        j["episode"] = p.episode;
    j["position"] = p.position;
    j["duration"] = p.duration;
    j["finished"] = p.finished;
    j["updated"] = p.updated;
    return j;
}

nlohmann::ordered_json toJSON(const ContinueItem& item)
{
    nlohmann::ordered_json j;
    // The item is const, so the overview is cleared on a copy. This holds for any item, not just
    // those from continueList, which clears it already.
    catalog::Title t = item.title;
    t.overview.clear();
    j["title"] = catalog::toJSON(t);
    j["progress"] = toJSON(item.progress);
    return j;
}

nlohmann::ordered_json toJSON(const std::vector<ContinueItem>& items)
{
    // An explicit array, so an empty list is written as [] and not as null.
    auto arr = nlohmann::ordered_json::array();
    for (const auto& item : items)
        arr.push_back(toJSON(item));
    return arr;
}

Result<Prefs> decodePrefs(std::string_view body)
{
    auto j = parseObject(body, "preferences");
    if (!j)
        return fail(j.error());
    Prefs p;
    FieldReader in(*j);
    // The order of the reads decides which error is reported: if voice and season both have the
    // wrong type, the message names voice.
    in.text("voice", p.voice).text("quality", p.quality).integer("season", p.season);
    if (!in.result())
        return fail(in.result().error());
    return p;
}

Result<Progress> decodeProgress(std::string_view body)
{
    auto j = parseObject(body, "progress");
    if (!j)
        return fail(j.error());
    Progress p;
    std::int64_t updated = 0;
    FieldReader in(*j);
    in.text("title_id", p.titleId)
        .text("hash", p.hash)
        .integer("file", p.file)
        .integer("season", p.season)
        .integer("episode", p.episode)
        .number("position", p.position)
        .number("duration", p.duration)
        .boolean("finished", p.finished)
        .integer("updated", updated);
    if (!in.result())
        return fail(in.result().error());
    // The reader accepts any value the type can hold, so a file of -1 passes it and is refused
    // here. Zero is allowed in all five, being what a missing key leaves.
    if (p.position < 0 || p.duration < 0 || p.file < 0 || p.season < 0 || p.episode < 0)
        return fail("progress: negative position, duration, file, season or episode");
    return p;
}

} // namespace nemra::state
