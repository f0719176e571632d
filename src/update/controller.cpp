/*
 * Looks for a newer release, installs it on request and turns each result into words to show.
 * check() sleeps and repeats checkOnce() until there is an Offer, whose version string is handed
 * back to install(). install() runs the updater's install and then its restart, and the step that
 * fails decides the Outcome. The Updater is held by reference, so it must outlive the Controller.
 */
#include "update/controller.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/version.h"
#include "update/texts.h"

namespace nemra::update
{

Controller::Controller(Updater& updater)
    : Controller(updater, Options{})
{
}

Controller::Controller(Updater& updater, Options options)
    : updater_(updater)
    , options_(std::move(options))
{
}

std::optional<Offer> Controller::checkOnce(const Context& ctx)
{
    auto current = options_.current.empty() ? currentVersion() : options_.current;
    auto latest = updater_.latest(ctx, current);
    // A failed lookup counts as no offer and is not logged here; check() simply tries again after
    // the next period.
    if (!latest || !latest->newer || !updater_.supported())
        return std::nullopt;
    // Only the banner loses the leading 'v'; the Offer keeps the version as published.
    std::string_view shown = latest->version;
    if (shown.starts_with('v'))
        shown.remove_prefix(1);
    return Offer{latest->version, fmt::format("{}{}", kBannerText, shown)};
}

std::optional<Offer> Controller::check(const Context& ctx)
{
    if (!ctx.sleepFor(options_.firstWait))
        return std::nullopt;
    for (;;)
    {
        if (auto offer = checkOnce(ctx))
            return offer;
        if (!ctx.sleepFor(options_.period))
            return std::nullopt;
    }
}

std::string Controller::downloadingText(const std::string& version)
{
    return fmt::format("{}{}…", kDownloadingText, version);
}

Outcome Controller::install(const Context& ctx, const std::string& version, const Progress& progress,
                            const std::function<void()>& restarting)
{
    if (auto r = updater_.install(ctx, version, progress); !r)
    {
        log::warn("update", {{"err", r.error().what()}});
        return {Outcome::Kind::Failed, std::string(kFailedTitle), fmt::format("{} {}.", kFailedText, updater_.site().host())};
    }
    // The callback may be empty, and calling an empty std::function would throw.
    if (restarting)
        restarting();
    if (auto r = updater_.restart(); !r)
    {
        log::warn("restart after update", {{"err", r.error().what()}});
        return {Outcome::Kind::InstalledNotRestarted, std::string(kInstalledTitle), std::string(kInstalledText)};
    }
    return {Outcome::Kind::Restarting, {}, {}};
}

} // namespace nemra::update
