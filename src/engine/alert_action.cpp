#include "engine/alert_action.h"

namespace nemra::engine
{

AlertAction alertAction(const AlertFacts& a)
{
    switch (a.kind)
    {
    case AlertKind::MetadataReceived:
        return AlertAction::TakeMetadata;
    case AlertKind::PieceFinished:
        return AlertAction::MarkComplete;
    case AlertKind::TorrentChecked:
        // Checks the engine did not ask for (a fresh torrent's) need no repair.
        return a.open && a.rechecking ? AlertAction::RepairAfterRecheck : AlertAction::Ignore;
    case AlertKind::StateChanged:
        // A recheck passes through "seeding" when every held piece is wanted; the reader that
        // asked for it needs the torrent running. Only "seeding" counts, never "finished",
        // which a torrent reaches whenever its windows are complete.
        return a.seeding && !(a.open && a.rechecking) ? AlertAction::Pause : AlertAction::Ignore;
    case AlertKind::AlertsDropped:
        return AlertAction::Resync;
    case AlertKind::FileError:
        return AlertAction::LogError;
    case AlertKind::Other:
        break;
    }
    return AlertAction::Ignore;
}

} // namespace nemra::engine
