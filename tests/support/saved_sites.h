#pragma once

#include <filesystem>
#include <string>

#include "support/test_http_server.h"

namespace nemra::test
{

// RuTor and NNM-Club on loopback, answering every search with the real pages saved from a
// search for "matrix": RuTor in its first category section (all categories were searched for
// that page), the other sections empty. Either site can be made to answer 503 instead.
class SavedSites
{
public:
    // False when the shared fixture pages are not there; tests then skip.
    static bool available();
    static std::filesystem::path dir();

    SavedSites();

    [[nodiscard]] std::string rutorBase() const { return rutor_.url(); }
    [[nodiscard]] std::string nnmBase() const { return nnm_.url(); }

    void failRutor();
    void failNNM();

    // Search requests each site received, every RuTor section counted.
    [[nodiscard]] std::size_t rutorSearches() const { return rutor_.requestCount(); }
    [[nodiscard]] std::size_t nnmSearches() const { return nnm_.requestCount(); }

    // The saved pages, as the sites sent them.
    static std::string rutorPage();
    static std::string nnmPage();
    // The saved RuTor page with its result rows replaced by rows, for releases that point at
    // a local swarm.
    static std::string rutorPageWith(const std::string& rows);
    // One result row as RuTor writes them.
    static std::string rutorRow(const std::string& title, const std::string& magnet, int seeders);

private:
    TestHttpServer rutor_;
    TestHttpServer nnm_;
};

} // namespace nemra::test
