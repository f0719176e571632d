/*
 * Writes a progress record as a JSON object with its keys in a fixed order, leaving out season and
 * episode when they are 0.
 */
#include "release/viewer.h"

namespace nemra::release
{

void to_json(nlohmann::ordered_json& j, const Progress& p)
{
    j = nlohmann::ordered_json::object();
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
}

} // namespace nemra::release
