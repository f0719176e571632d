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

SavedSites::SavedSites()
{
    std::string results = rutorPage();
    std::string empty = readFile(dir() / "rutor" / "rutor_search_empty_2026-04-30_lava.html");
    rutor_.route("GET", "/search/0/*",
                 [results, empty](const HttpRequest& r)
                 { return page(r.path().starts_with("/search/0/1/") ? results : empty, "utf-8"); });
    std::string nnm = nnmPage();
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
