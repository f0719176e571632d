/*
 * Supplies the releases that the swarm tests look for: two torrents, the tracker pages that link
 * to them, and the server options that keep the traffic on loopback. The tests use the torrents'
 * file order and sizes as expected values, so a change to either changes the ids and sizes in the
 * listings.
 */
#include "stream/release_sites.h"

#include <fmt/format.h>

#include "stream/fixture.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"

namespace nemra::test
{

SwarmTorrent seasonPack()
{
    SwarmTorrent t{.name = "Mr.Robot.S01.720p.WEB-DL", .pieceLength = 16 * 1024, .seed = 7};
    // Out of order on purpose for the ids: episode 3 is file 0 and episode 1 is file 1. The size
    // of 20,000 plus the number tells episodes apart, and the two files added after them get ids
    // 12 and 13.
    for (int e : {3, 1, 2, 10, 9, 8, 7, 6, 5, 4, 12, 11})
        t.files.push_back({fmt::format("Mr.Robot.S01E{:02}.720p.WEB-DL.mkv", e), 20'000 + e});
    t.files.push_back({"Extras/Trailer.mp4", 9'000});
    t.files.push_back({"Mr.Robot.S01.nfo", 500});
    return t;
}

// The film sits at index 1, so taking the first file would pick the sample.
SwarmTorrent matrixFilm()
{
    return {.name = "The.Matrix.1999.1080p",
            .files = {{"Sample/sample.mkv", 30'000}, {"The.Matrix.1999.1080p.mkv", 300'000}, {"cover.jpg", 40'000}},
            .pieceLength = 16 * 1024,
            .seed = 8};
}

// Puts the same magnet into every magnet link of the page and copies the rest as it is. A page
// without such links comes back unchanged.
std::string withMagnets(const std::string& page, const std::string& magnet)
{
    std::string out;
    std::size_t from = 0;
    for (auto at = page.find("href=\"magnet:"); at != std::string::npos; at = page.find("href=\"magnet:", from))
    {
        out.append(page, from, at - from);
        out += "href=\"" + magnet;
        // Skips the 6 characters of href=" so that the search finds the closing quote and not the
        // opening one. Copying resumes at that quote, so it is kept; each link must have one.
        from = page.find('"', at + 6);
    }
    out.append(page, from);
    return out;
}

void serveRutorReleases(TestHttpServer& rutor, const std::string& filmMagnet, const std::string& packMagnet,
                        const std::string& deadMagnet)
{
    // A title's search keeps one release per link, so the LostFilm one gets a link of its own to
    // the same torrent.
    const std::string series = SavedSites::rutorPageWith(
        SavedSites::rutorRow("Мистер Робот / Mr. Robot [S01] (2015) WEB-DL 1080p | Дубляж", deadMagnet, 150) +
        SavedSites::rutorRow("Мистер Робот / Mr. Robot [S01] (2015) WEB-DL 720p | Дубляж", packMagnet, 90) +
        SavedSites::rutorRow("Мистер Робот / Mr. Robot [S01] (2015) WEB-DL 720p | LostFilm", packMagnet + "&x.lf=1", 80));
    const std::string films = withMagnets(SavedSites::rutorPage(), filmMagnet);
    const std::string empty = readFile(SavedSites::dir() / "rutor" / "rutor_search_empty_2026-04-30_lava.html");
    // The handler runs after this function has returned, so it captures the pages by value. The
    // path picks the page: /search/0/1/ the films, /search/0/4/ the series, anything else a search
    // without results.
    rutor.route("GET", "/search/0/*",
                [=](const HttpRequest& r)
                {
                    const std::string path = r.path();
                    const std::string& body = path.starts_with("/search/0/1/")   ? films
                                              : path.starts_with("/search/0/4/") ? series
                                                                                 : empty;
                    return HttpResponse::text(200, body, "text/html; charset=utf-8");
                });
}

server::ServerOptions swarmServerOptions(const std::filesystem::path& dataDir, const std::string& rutorBase,
                                         std::chrono::milliseconds stagger)
{
    server::ServerOptions o;
    o.catalogPath = dataDir / "catalog.db";
    o.statePath = dataDir / "state.db";
    // Copies just the network settings and the metadata timeout; cache and readahead keep the
    // server's own values.
    o.tuneEngine = [](engine::Settings& s)
    {
        auto loop = loopbackSettings();
        s.listenInterfaces = loop.listenInterfaces;
        s.dht = loop.dht;
        s.utp = loop.utp;
        s.multipleConnectionsPerIp = loop.multipleConnectionsPerIp;
        s.metadataTimeout = loop.metadataTimeout;
    };
    o.trackers.rutorBase = rutorBase;
    // A loopback address, so that a lookup there would not leave the machine.
    o.trackers.nnmBase = "http://127.0.0.1:9";
    o.backgroundTasks = false;
    o.openStagger = stagger;
    return o;
}

} // namespace nemra::test
