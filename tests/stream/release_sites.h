#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server/server.h"
#include "support/test_http_server.h"
#include "swarm/swarm.h"

namespace nemra::test
{

// A season pack of Mr. Robot: twelve episodes in the torrent's own order (not the play order),
// a trailer and an info file.
SwarmTorrent seasonPack();
// The Matrix with a sample, the film and a cover.
SwarmTorrent matrixFilm();

// Every magnet link of a saved search page pointed at one torrent.
std::string withMagnets(const std::string& page, const std::string& magnet);

// Makes rutor answer film searches with the saved page pointed at filmMagnet and series searches
// with a page whose best-ranked release (deadMagnet) nobody seeds, then the pack twice (a dubbed
// release and a LostFilm one, each with a link of its own); any other search finds nothing.
void serveRutorReleases(TestHttpServer& rutor, const std::string& filmMagnet, const std::string& packMagnet,
                        const std::string& deadMagnet);

// Service options for a swarm on loopback: the catalog and state in dataDir, RuTor at rutorBase
// (NNM-Club unreachable), no background tasks, releases opened stagger apart.
server::ServerOptions swarmServerOptions(const std::filesystem::path& dataDir, const std::string& rutorBase,
                                         std::chrono::milliseconds stagger);

// Tests over the two seeded releases (the season pack and the film) behind a saved RuTor page: one
// seeder for the whole suite; each test's SetUp() calls serveReleases() first.
class SeededReleases : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        seeder_ = new Peer();
        pack_ = new std::shared_ptr<const libtorrent::torrent_info>(seeder_->add(seasonPack()));
        film_ = new std::shared_ptr<const libtorrent::torrent_info>(seeder_->add(matrixFilm()));
    }
    static void TearDownTestSuite()
    {
        delete pack_;
        delete film_;
        delete seeder_;
    }

    // RuTor's answers pointed at the seeder (see serveRutorReleases); call it once the saved pages
    // are known to be there.
    void serveReleases(TestHttpServer& rutor)
    {
        serveRutorReleases(rutor, seeder_->magnet(**film_), seeder_->magnet(**pack_), unknownMagnet(seeder_->port()));
    }

    static inline Peer* seeder_ = nullptr;
    static inline std::shared_ptr<const libtorrent::torrent_info>* pack_ = nullptr;
    static inline std::shared_ptr<const libtorrent::torrent_info>* film_ = nullptr;
};

} // namespace nemra::test
