#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nemra::engine
{

// One file of an opened torrent. Path is relative to the torrent's name, components joined by '/'.
struct FileEntry
{
    int id = 0;
    std::string path;
    std::int64_t size = 0;
};

// An opened torrent: Hash is 40 lower-case hex digits; Files in the torrent's own order.
struct TorrentInfo
{
    std::string hash;
    std::string name;
    std::vector<FileEntry> files;
};

// One row of Engine::status(): one per open torrent.
struct Status
{
    std::string hash;
    std::string name;
    double downMbit = 0;
    int peers = 0;
    int streams = 0;
};

nlohmann::ordered_json toJson(const FileEntry& f);
nlohmann::ordered_json toJson(const TorrentInfo& t);
nlohmann::ordered_json toJson(const Status& s);

} // namespace nemra::engine
