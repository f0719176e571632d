/*
 * Answers the TV app's requests by gathering a title, its stored choice and its watch options,
 * then handing them to the document builders in tv/. Handlers that name a title go through lookUp
 * first, whose failure is already a finished reply. The title page writes the query's choice to
 * the store before it asks sources_ for anything, since those answers come from stored preferences
 * alone. The list pages put an empty list in place of a read that failed. Playing records progress
 * and sends a redirect, so no video passes through here.
 */
#include "server/tv_endpoints.h"

#include "core/text.h"
#include "state/continue_list.h"
#include "tv/choose.h"
#include "tv/menu.h"
#include "tv/pages.h"
#include "tv/playback.h"
#include "tv/title_page.h"

namespace nemra::server
{

namespace
{

// The wildcard origin lets a web app loaded from another origin read the document; without it a
// browser withholds the body from the script. Error replies and the redirect of play are not built
// here.
Reply msxJSON(const nlohmann::ordered_json& doc)
{
    Reply r = writeJSON(doc);
    r.setHeader("Content-Type", "application/json; charset=utf-8");
    r.setHeader("Access-Control-Allow-Origin", "*");
    return r;
}

std::string base(const Request& req)
{
    return tv::baseAddress(req.header("Host"));
}

tv::PlayFile playFile(const release::File& f)
{
    return tv::PlayFile{.id = f.id, .season = f.season, .episode = f.episode, .label = f.label, .size = f.size};
}

} // namespace

tv::FilesSoon tvFiles(const release::FilesSoon& soon)
{
    tv::FilesSoon out;
    // Tested before err, so an error on an answer that is not ready is dropped and the caller sees
    // a plain "not ready".
    if (!soon.ready)
        return out;
    out.ready = true;
    if (soon.err)
    {
        // ready stays true beside the error; that pair is how a failed job is told from one still
        // running.
        out.error = soon.err->message;
        return out;
    }
    out.files.hash = soon.files.hash;
    if (soon.files.movie)
        out.files.movie = playFile(*soon.files.movie);
    for (const auto& e : soon.files.episodes)
        out.files.episodes.push_back(playFile(e));
    out.files.choice = soon.files.choice;
    return out;
}

// Callers unwrap in two steps: an unexpected value is a reply to return as it is, an empty
// optional is an unknown title, and only then may **title be read.
std::expected<std::optional<catalog::Title>, Reply> TvEndpoints::lookUp(Request& req) const
{
    auto t = catalog_.get(req.ctx, req.pathValue("id"));
    if (!t)
        return std::unexpected(errorReply(503, t.error().message));
    return std::move(*t);
}

Reply TvEndpoints::start(Request& req)
{
    return msxJSON(tv::startDocument(base(req)));
}

Reply TvEndpoints::menu(Request& req)
{
    return msxJSON(tv::menuDocument(base(req)));
}

Reply TvEndpoints::home(Request& req)
{
    auto items = state::continueList(req.ctx, store_,
                                     [this](const Context& ctx, std::string_view id) -> std::optional<catalog::Title>
                                     {
                                         // A catalog failure and a missing title both become
                                         // nothing here, so continueList skips the row and the
                                         // rest of the home page is still built.
                                         auto t = catalog_.get(ctx, id);
                                         return t ? *t : std::nullopt;
                                     });
    auto shelves = catalog_.home(req.ctx, tv::kHomeShelfTitles);
    return msxJSON(tv::homeDocument(base(req), items, shelves ? *shelves : std::vector<catalog::ShelfView>{}));
}

Reply TvEndpoints::browse(Request& req)
{
    std::string kind = req.pathValue("kind");
    std::string sort = req.query("sort");
    auto titles = catalog_.browse(req.ctx, catalog::Filter{.kind = kind, .sort = sort, .limit = tv::kBrowseTitles});
    return msxJSON(tv::browseDocument(base(req), kind, sort, titles ? *titles : std::vector<catalog::Title>{}));
}

Reply TvEndpoints::search(Request& req)
{
    // A query of blanks becomes an empty one, and the same trimmed text goes to the catalog and
    // into the document.
    std::string q(text::trimSpace(req.query("q")));
    auto titles = catalog_.search(req.ctx, q, tv::kSearchTitles);
    return msxJSON(tv::searchDocument(base(req), q, titles ? *titles : std::vector<catalog::Title>{}));
}

Reply TvEndpoints::title(Request& req)
{
    auto title = lookUp(req);
    if (!title)
        return std::move(title.error());
    if (!*title)
        return msxJSON(tv::notFoundDocument());
    const catalog::Title& t = **title;
    auto query = text::parseQuery(req.rawQuery);
    // Must run before sources_.options, which reads the choice back from the store: with ?season=2
    // the options below follow season 2 only because it was written here. If the write fails, the
    // page is built from the earlier choice.
    if (auto prefs = tv::titleQuery(store_.prefs(req.ctx, t.id), query))
        (void)store_.setPrefs(req.ctx, t.id, *prefs); // the page is still worth showing
    release::Options options = sources_.options(req.ctx, t);
    std::optional<tv::FilesSoon> files;
    // An empty std::function throws when called, hence the test. files stays nullopt when no
    // listing was asked for, which the document can tell from one that is not ready.
    if (options.found && sources_.files)
        files = sources_.files(req.ctx, t, kTvTitleWait);
    return msxJSON(tv::titleDocument(base(req), t, options, files));
}

Reply TvEndpoints::choose(Request& req)
{
    auto title = lookUp(req);
    if (!title)
        return std::move(title.error());
    if (!*title)
        return msxJSON(tv::chooseNotFoundDocument());
    const catalog::Title& t = **title;
    std::string what = req.pathValue("what");
    release::Options options = sources_.options(req.ctx, t);
    std::optional<tv::FilesSoon> files;
    // With 50 ms against the title page's 6 s, the panel gets a listing only if it is finished or
    // about to be.
    if (tv::needsFiles(what, options) && options.found && sources_.files)
        files = sources_.files(req.ctx, t, kTvChooseWait);
    return msxJSON(tv::chooseDocument(base(req), t.id, what, options, tv::currentChoice(what, options, files)));
}

Reply TvEndpoints::play(Request& req)
{
    auto title = lookUp(req);
    if (!title)
        return std::move(title.error());
    auto query = text::parseQuery(req.rawQuery);
    auto playing = tv::parsePlay(query);
    // Leaving here on either failure is what makes it valid to dereference both the title and
    // playing below.
    if (!*title || !playing)
        return errorReply(404, "404 page not found");
    // A reference into title, which lives to the end of the handler. The earlier progress row is
    // read before the new one replaces it, because playProgress takes it as input.
    const std::string& id = (*title)->id;
    (void)store_.setProgress(req.ctx, tv::playProgress(id, *playing, store_.progress(req.ctx, id))); // playing matters more
    // Clients do not cache a 302 by default, so playing the same address again comes back here and
    // is recorded again.
    Reply r;
    r.status = 302;
    r.setHeader("Location", tv::streamLocation(base(req), *playing));
    return r;
}

// The names in braces are the ones the handlers pass to pathValue: id in lookUp, kind in browse,
// what in choose. Change both sides together.
void TvEndpoints::addRoutes(Router& router)
{
    router.add("GET", "/msx/start.json", handler(this, &TvEndpoints::start));
    router.add("GET", "/msx/menu.json", handler(this, &TvEndpoints::menu));
    router.add("GET", "/msx/home.json", handler(this, &TvEndpoints::home));
    router.add("GET", "/msx/browse/{kind}", handler(this, &TvEndpoints::browse));
    router.add("GET", "/msx/search", handler(this, &TvEndpoints::search));
    router.add("GET", "/msx/title/{id}", handler(this, &TvEndpoints::title));
    router.add("GET", "/msx/choose/{id}/{what}", handler(this, &TvEndpoints::choose));
    router.add("GET", "/msx/play/{id}", handler(this, &TvEndpoints::play));
}

} // namespace nemra::server
