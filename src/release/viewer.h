#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/context.h"

// What the watch options need of the viewer's stored state for a title. The viewing-state store
// owns these records; the options see them only through ViewerState, so they are computed and
// tested without a database.
namespace nemra::release
{

// The voice, quality and season the viewer last chose for a title; empty and 0 for none.
struct Prefs
{
    std::string voice;
    std::string quality;
    int season = 0;

    bool operator==(const Prefs&) const = default;
};

// How far the viewer got in a title.
struct Progress
{
    std::string titleId;
    std::string hash;
    int file = 0;
    int season = 0;
    int episode = 0;
    double position = 0;
    double duration = 0;
    bool finished = false;
    std::int64_t updated = 0; // Unix seconds

    bool operator==(const Progress&) const = default;
};

// "season" and "episode" are left out when 0; every other key is always written.
void to_json(nlohmann::ordered_json& j, const Progress& p);

// Reads of the viewer's stored state. A missing reader, like a title with nothing stored,
// gives empty preferences and no progress.
struct ViewerState
{
    std::function<Prefs(const Context& ctx, std::string_view titleId)> prefs;
    std::function<std::optional<Progress>(const Context& ctx, std::string_view titleId)> progress;

    [[nodiscard]] Prefs prefsOf(const Context& ctx, std::string_view titleId) const
    {
        return prefs ? prefs(ctx, titleId) : Prefs{};
    }
    [[nodiscard]] std::optional<Progress> progressOf(const Context& ctx, std::string_view titleId) const
    {
        return progress ? progress(ctx, titleId) : std::nullopt;
    }
};

} // namespace nemra::release
