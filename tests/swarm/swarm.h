#pragma once

#include <utility> // before any Boost.Asio header (g++ 12)

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

namespace nemra::test
{

// The bytes of generated torrents: a function of (seed, file index, position in file), so a reader
// can check every byte without a copy. With a period the content repeats every `period` bytes of
// a file, which keeps creating a huge torrent cheap (piece hashes repeat too).
void fillPattern(std::uint64_t seed, int file, std::int64_t pos, std::span<char> out, std::int64_t period = 0);
// Position of the first byte of `got` that differs from the pattern, or -1.
std::int64_t firstMismatch(std::uint64_t seed, int file, std::int64_t pos, std::span<const char> got, std::int64_t period = 0);

struct SwarmFile
{
    std::string path; // inside the torrent's folder
    std::int64_t size = 0;
};

// Which info dictionaries a generated torrent carries: SHA-1 piece hashes (v1), per-file merkle
// trees (v2), or both (hybrid, what libtorrent makes by default).
enum class TorrentVersion
{
    V1,
    Hybrid,
    V2,
};

struct SwarmTorrent
{
    std::string name;
    std::vector<SwarmFile> files; // one file: a single-file torrent named `name`
    int pieceLength = 64 * 1024;
    std::uint64_t seed = 1;
    std::int64_t period = 0; // must be a multiple of pieceLength when set
    // Hybrid and v2 torrents align every file to a piece (pad files in between, which hold
    // zeros) and may reorder the files: read the layout back from the torrent_info.
    TorrentVersion version = TorrentVersion::V1;
};

// Settings of a test session on 127.0.0.1: TCP only, no DHT/LSD/UPnP/NAT-PMP, several
// connections per address (every peer is 127.0.0.1), error alerts only.
libtorrent::settings_pack loopbackSessionSettings();

// A libtorrent session on 127.0.0.1 (TCP only, no DHT/LSD/UPnP) whose storage generates the
// pattern: as a seed it serves any size without disk or memory; as a leecher it throws away what
// it gets and only counts it.
class Peer
{
public:
    struct Options
    {
        bool seed = true;
        bool extensions = true; // off: no peer exchange, so it only knows whom it is told
    };
    Peer();
    explicit Peer(Options opt);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Builds the torrent (hashing the generated content) and adds it.
    std::shared_ptr<const libtorrent::torrent_info> add(const SwarmTorrent& t);
    // Adds an already built torrent (a leecher of another peer's torrent).
    void add(std::shared_ptr<const libtorrent::torrent_info> ti, const SwarmTorrent& t);
    void connect(const libtorrent::torrent_info& ti, int port);

    int port() const;
    // With x.pe=127.0.0.1:port; every info-hash the torrent has (btih and/or btmh).
    std::string magnet(const libtorrent::torrent_info& ti) const;
    // The same with only the v1 hash (urn:btih) or only the v2 hash (urn:btmh), as links found in
    // the wild carry one or the other.
    std::string magnetV1(const libtorrent::torrent_info& ti) const;
    std::string magnetV2(const libtorrent::torrent_info& ti) const;
    std::int64_t payloadDownloaded(const libtorrent::torrent_info& ti) const;
    // Payload received over the connection to the peer listening on `port` (while connected).
    std::int64_t payloadFrom(const libtorrent::torrent_info& ti, int port) const;
    libtorrent::session& session() { return *ses_; }

    struct Store; // the generated content, shared with the session's storage

private:
    std::shared_ptr<Store> store_;
    std::unique_ptr<libtorrent::session> ses_;
    bool seed_;
};

// A magnet of a torrent nobody has, pointing at `port`.
std::string unknownMagnet(int port);

} // namespace nemra::test

namespace nemra::test
{

// A minimal HTTP tracker on 127.0.0.1 that answers every announce with one peer. Magnets that
// carry it get libtorrent's connect boost on the first answer, as magnets from real trackers do,
// instead of waiting for the once-a-second connect scheduler.
class LoopbackTracker
{
public:
    explicit LoopbackTracker(int peerPort);
    ~LoopbackTracker();
    LoopbackTracker(const LoopbackTracker&) = delete;
    LoopbackTracker& operator=(const LoopbackTracker&) = delete;

    std::string announceUrl() const;

private:
    void serve();
    int fd_ = -1;
    int port_ = 0;
    int peerPort_;
    std::jthread thread_;
};

} // namespace nemra::test
