#pragma once

namespace nemra::engine
{

// The alerts the engine acts on, reduced to plain facts so that what to do with them is a
// decision apart from libtorrent.
enum class AlertKind
{
    Other,
    MetadataReceived,
    PieceFinished,
    TorrentChecked,
    StateChanged,
    AlertsDropped,
    FileError,
};

struct AlertFacts
{
    AlertKind kind = AlertKind::Other;
    bool seeding = false;    // StateChanged: the new state is "seeding"
    bool open = false;       // the torrent is open in the engine
    bool rechecking = false; // ... and in a recheck the engine asked for
};

enum class AlertAction
{
    Ignore,
    // Name the torrent's storage, send the head priorities, wake the opens waiting for it.
    TakeMetadata,
    // The store may count the piece as complete (evictable).
    MarkComplete,
    // After the engine's recheck: priorities again, peers back, readers woken.
    RepairAfterRecheck,
    // No seeding once complete.
    Pause,
    // Piece alerts were lost: take libtorrent's view of every torrent again.
    Resync,
    LogError,
};

AlertAction alertAction(const AlertFacts& a);

} // namespace nemra::engine
