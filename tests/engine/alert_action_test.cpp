/*
 * Checks the table of decisions that turns the facts of one torrent alert into an action, one row
 * per situation. A single loop runs the rows, so a new rule needs only a new row here.
 */
#include "engine/alert_action.h"

#include <gtest/gtest.h>

namespace nemra::engine
{
namespace
{

TEST(AlertAction, FromTheAlertsFacts)
{
    using K = AlertKind;
    using A = AlertAction;
    struct Case
    {
        const char* what;
        // Where given, the flags are, in order: seeding, false while the torrent is still opening,
        // and our own recheck. The last one turns a seeding change from Pause into Ignore.
        AlertFacts facts;
        AlertAction want;
    } cases[] = {
        {"metadata", {K::MetadataReceived}, A::TakeMetadata},
        {"piece finished", {K::PieceFinished}, A::MarkComplete},
        {"our recheck done", {K::TorrentChecked, false, true, true}, A::RepairAfterRecheck},
        {"first check of a fresh torrent", {K::TorrentChecked, false, true, false}, A::Ignore},
        {"check of a torrent still opening", {K::TorrentChecked, false, false, false}, A::Ignore},
        {"seeding", {K::StateChanged, true, true, false}, A::Pause},
        {"seeding while still opening", {K::StateChanged, true, false, false}, A::Pause},
        {"seeding during our recheck", {K::StateChanged, true, true, true}, A::Ignore},
        {"finished or downloading", {K::StateChanged, false, true, false}, A::Ignore},
        {"alerts dropped", {K::AlertsDropped}, A::Resync},
        {"file error", {K::FileError}, A::LogError},
        {"anything else", {K::Other}, A::Ignore},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alertAction(c.facts), c.want) << c.what;
}

} // namespace
} // namespace nemra::engine
