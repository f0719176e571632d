#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nemra::catalog
{

// One film, series or anime. Ids are a kind letter and a number: "m" film, "t" series, "a" anime.
struct Title
{
    std::string id;                  // "id"
    std::string kind;                // "k": "movie", "tv" or "anime"
    std::string title;               // "t": Russian title
    std::string original;            // "o"
    std::int64_t year = 0;           // "y"
    std::string poster;              // "p": image key, "/file.jpg" (TMDB) or "shiki:/path" (anime)
    std::string backdrop;            // "b"
    double rating = 0;               // "r": 0 to 10
    std::int64_t votes = 0;          // "v"
    std::vector<std::string> genres; // "g": Russian names, never containing a comma
    double pop = 0;                  // "pop": larger is more popular
    std::string overview;            // "d": only in snapshots, deltas and Get

    bool operator==(const Title&) const = default;
};

// One row of the home page.
struct Shelf
{
    std::string id;
    std::string name;
    std::vector<std::string> ids;

    bool operator==(const Shelf&) const = default;
};

struct ShelfView
{
    std::string id;
    std::string name;
    std::vector<Title> titles;
};

// A whole catalog, as built into the program.
struct Snapshot
{
    std::string version;
    std::vector<Title> titles;
    std::vector<Shelf> shelves;
};

// A change set made against a built-in snapshot version.
struct Delta
{
    std::string base;
    std::string version;
    std::vector<Title> upsert;
    std::vector<std::string> remove;
    // When not empty, replaces all shelves.
    std::vector<Shelf> shelves;
};

// The update site's index: the newest version and the delta path for each base.
struct UpdateIndex
{
    std::string latest;
    std::vector<std::pair<std::string, std::string>> deltas;
};

} // namespace nemra::catalog
