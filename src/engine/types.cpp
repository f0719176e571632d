/*
 * Turns the engine's plain structs into JSON objects whose keys keep the order of assignment,
 * since ordered_json does not sort them; a torrent's files go through the FileEntry overload.
 */
#include "engine/types.h"

namespace nemra::engine
{

nlohmann::ordered_json toJson(const FileEntry& f)
{
    nlohmann::ordered_json j;
    j["id"] = f.id;
    j["path"] = f.path;
    j["size"] = f.size;
    return j;
}

nlohmann::ordered_json toJson(const TorrentInfo& t)
{
    nlohmann::ordered_json j;
    j["hash"] = t.hash;
    j["name"] = t.name;
    // Set first, so a torrent without files still gets an empty array.
    j["files"] = nlohmann::ordered_json::array();
    for (const auto& f : t.files)
        j["files"].push_back(toJson(f));
    return j;
}

nlohmann::ordered_json toJson(const Status& s)
{
    nlohmann::ordered_json j;
    j["hash"] = s.hash;
    j["name"] = s.name;
    j["down_mbit"] = s.downMbit;
    j["peers"] = s.peers;
    j["streams"] = s.streams;
    return j;
}

} // namespace nemra::engine
