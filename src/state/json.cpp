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

Result<Json> parseObject(std::string_view body, std::string_view what)
{
    Json j;
    try
    {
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

// The value under key, or null when it is absent or null: either way the field keeps its zero.
const Json* field(const Json& j, const std::string& key)
{
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::unexpected<Error> wrongType(const std::string& key, std::string_view want, const Json& v)
{
    return fail(Errc::InvalidInput, fmt::format("json: \"{}\" must be {}, not a {}", key, want, v.type_name()));
}

Result<void> readText(const Json& j, const std::string& key, std::string& out)
{
    const Json* v = field(j, key);
    if (!v)
        return {};
    if (!v->is_string())
        return wrongType(key, "a string", *v);
    out = v->get<std::string>();
    return {};
}

template <class Int>
Result<void> readInt(const Json& j, const std::string& key, Int& out)
{
    const Json* v = field(j, key);
    if (!v)
        return {};
    if (!v->is_number_integer())
        return wrongType(key, "an integer", *v);
    bool fits = false;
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
    if (!fits)
        return fail(Errc::InvalidInput, fmt::format("json: \"{}\" is out of range: {}", key, v->dump()));
    return {};
}

Result<void> readNumber(const Json& j, const std::string& key, double& out)
{
    const Json* v = field(j, key);
    if (!v)
        return {};
    if (!v->is_number())
        return wrongType(key, "a number", *v);
    out = v->get<double>();
    return {};
}

Result<void> readBool(const Json& j, const std::string& key, bool& out)
{
    const Json* v = field(j, key);
    if (!v)
        return {};
    if (!v->is_boolean())
        return wrongType(key, "a boolean", *v);
    out = v->get<bool>();
    return {};
}

} // namespace

nlohmann::ordered_json toJSON(const Prefs& p)
{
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
    catalog::Title t = item.title;
    t.overview.clear();
    j["title"] = catalog::toJSON(t);
    j["progress"] = toJSON(item.progress);
    return j;
}

nlohmann::ordered_json toJSON(const std::vector<ContinueItem>& items)
{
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
    Result<void> r;
    (r = readText(*j, "voice", p.voice)) && (r = readText(*j, "quality", p.quality)) && (r = readInt(*j, "season", p.season));
    if (!r)
        return fail(r.error());
    return p;
}

Result<Progress> decodeProgress(std::string_view body)
{
    auto j = parseObject(body, "progress");
    if (!j)
        return fail(j.error());
    Progress p;
    std::int64_t updated = 0;
    Result<void> r;
    (r = readText(*j, "title_id", p.titleId)) && (r = readText(*j, "hash", p.hash)) && (r = readInt(*j, "file", p.file)) &&
        (r = readInt(*j, "season", p.season)) && (r = readInt(*j, "episode", p.episode)) &&
        (r = readNumber(*j, "position", p.position)) && (r = readNumber(*j, "duration", p.duration)) &&
        (r = readBool(*j, "finished", p.finished)) && (r = readInt(*j, "updated", updated));
    if (!r)
        return fail(r.error());
    return p;
}

} // namespace nemra::state
