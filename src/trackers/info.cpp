/*
 * Writes an Info as a JSON object, leaving out its empty fields.
 */
#include "trackers/info.h"

namespace nemra::trackers
{

void to_json(nlohmann::ordered_json& j, const Info& info)
{
    // Set first, so that an Info with nothing filled in gives {} rather than null.
    j = nlohmann::ordered_json::object();
    auto put = [&j](const char* key, const std::string& value)
    {
        if (!value.empty())
            j[key] = value;
    };
    put("quality", info.quality);
    put("source", info.source);
    put("codec", info.codec);
    put("hdr", info.hdr);
    if (!info.voice.empty())
        j["voice"] = info.voice;
    put("season", info.season);
}

} // namespace nemra::trackers
