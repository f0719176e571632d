/*
 * Plays two search sites from saved pages on two loopback servers. The constructor reads the pages
 * once and the route handlers answer from captured copies, so later searches don't touch the disk.
 * The fail methods add a newer route for the same path, which wins over the first one and stays in
 * force.
 */
#include "support/saved_sites.h"

#include "support/sandbox.h"

namespace nemra::test
{

namespace
{

HttpResponse page(std::string body, std::string charset)
{
    return HttpResponse::text(200, std::move(body), "text/html; charset=" + charset);
}

} // namespace

std::filesystem::path SavedSites::dir()
{
    return sharedDir() / "fixtures" / "trackers";
}

bool SavedSites::available()
{
    return std::filesystem::exists(dir() / "rutor" / "rutor_search_matrix_2026-05_torflash.html") &&
           std::filesystem::exists(dir() / "nnmclub" / "nnm_tracker_search_matrix_2026-05_torflash.cp1251.html");
}

std::string SavedSites::rutorPage()
{
    return readFile(dir() / "rutor" / "rutor_search_matrix_2026-05_torflash.html");
}

std::string SavedSites::nnmPage()
{
    return readFile(dir() / "nnmclub" / "nnm_tracker_search_matrix_2026-05_torflash.cp1251.html");
}

// Replaces everything from the first result row up to the next "</table>", keeping the markup
// around it; both markers must be in the saved page.
std::string SavedSites::rutorPageWith(const std::string& rows)
{
    std::string page = rutorPage();
    auto first = page.find("<tr class=\"gai\">");
    auto end = page.find("</table>", first);
    return page.substr(0, first) + rows + page.substr(end);
}

// Title and magnet go in unescaped, so a "&" or "<" in them must already be written as HTML.
std::string SavedSites::rutorRow(const std::string& title, const std::string& magnet, int seeders)
{
    return R"(<tr class="gai"><td>16&nbsp;Май&nbsp;26</td><td colspan = "2"><a class="downgif" )"
           R"(href="//d.rutor.info/download/1"><img src="d.gif" alt="D" /></a><a href=")" +
           magnet + R"("><img src="m.png" alt="M" /></a>)" + "\n" + R"(<a href="/torrent/1/x">)" + title +
           R"(</a></td> <td align="right">1.00&nbsp;GB</td><td align="center"><span class="green">)" +
           R"(<img src="up.gif" alt="S" />&nbsp;)" + std::to_string(seeders) +
           R"(</span>&nbsp;<img src="down.gif" alt="L" /><span class="red">&nbsp;1</span></td></tr>)";
}

SavedSites::SavedSites()
{
    std::string results = rutorPage();
    std::string empty = readFile(dir() / "rutor" / "rutor_search_empty_2026-04-30_lava.html");
    // "/search/0/1/..." gets the results, while "/search/0/5/..." gets the empty page.
    rutor_.route("GET", "/search/0/*",
                 [results, empty](const HttpRequest& r)
                 { return page(r.path().starts_with("/search/0/1/") ? results : empty, "utf-8"); });
    std::string nnm = nnmPage();
    // The file's bytes are sent unconverted, so the charset has to name their encoding.
    nnm_.route("POST", "/forum/tracker.php", [nnm](const HttpRequest&) { return page(nnm, "windows-1251"); });
}

void SavedSites::failRutor()
{
    rutor_.route("GET", "/search/0/*", [](const HttpRequest&) { return HttpResponse::text(503, "busy"); });
}

void SavedSites::failNNM()
{
    nnm_.route("POST", "/forum/tracker.php", [](const HttpRequest&) { return HttpResponse::text(503, "busy"); });
}

} // namespace nemra::test
