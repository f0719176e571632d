#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "state/types.h"

// What the watch options need of the viewer's stored state for a title. The viewing-state store
// owns these records; the options see them only through ViewerState, so they are computed and
// tested without a database.
namespace nemra::release
{

// The viewing-state store's own records: plain data, shared rather than copied.
using Prefs = state::Prefs;
using Progress = state::Progress;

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
