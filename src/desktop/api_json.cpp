/*
 * Turns JSON reply bodies into typed records. Each public function picks a type for decode, which
 * parses the body and calls the read overload for that type; record overloads pull their members
 * through field, which calls read again for nested values, lists and scalars. Wrong types travel
 * up as exceptions, with field adding the key at each level, and decode turns them into a failed
 * Result, along with the library's own errors.
 */
#include "desktop/api_json.h"

#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace nemra::desktop::json
{
namespace
{

using Json = nlohmann::json;

// Thrown inside this file only: a value of the wrong type, named by its key.
struct TypeMismatch
{
    std::string message;
};

// These must be declared before the templates below. The records live in other namespaces, so
// argument-dependent lookup would not find overloads defined later in this one. A new record used
// as a list element or a field needs its line here.
void read(const Json& j, catalog::Title& t);
void read(const Json& j, catalog::ShelfView& s);
void read(const Json& j, state::Progress& p);
void read(const Json& j, state::ContinueItem& c);
void read(const Json& j, release::Choice& c);
void read(const Json& j, release::File& f);
void read(const Json& j, trackers::Source& s);
void read(const Json& j, trackers::Info& i);
void read(const Json& j, trackers::Release& r);
void read(const Json& j, engine::FileEntry& f);
void read(const Json& j, media::Track& t);

// The constraint keeps this to numbers, bool and strings, so a record without its own overload
// fails to compile. A wrong JSON type makes get throw type_error, which field or decode catches.
template <class T>
requires(std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) void read(const Json& j, T& out)
{
    out = j.get<T>();
}

template <class T>
void read(const Json& j, std::vector<T>& out)
{
    out.clear();
    if (j.is_null())
        return;
    if (!j.is_array())
        throw TypeMismatch{"a list"};
    // Elements are created with their defaults first, so keys missing from an element keep those
    // defaults.
    out.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i)
        read(j[i], out[i]);
}

template <class T>
void read(const Json& j, std::optional<T>& out)
{
    // An empty optional means null; otherwise a default value is created in place and filled.
    out.reset();
    if (j.is_null())
        return;
    read(j, out.emplace());
}

// The key's value into out, leaving out as it is when the key is absent or null.
template <class T>
void field(const Json& obj, const char* key, T& out)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return;
    try
    {
        read(*it, out);
    }
    catch (const Json::type_error&)
    {
        // The library's text is dropped in favour of the key: {"failed":[1]} read as Releases
        // gives: cannot read "failed".
        throw TypeMismatch{fmt::format("cannot read \"{}\"", key)};
    }
    catch (const TypeMismatch& e)
    {
        // Nested keys chain from the outside in: a number where a release's info belongs gives:
        // cannot read "releases": cannot read "info": not an object.
        throw TypeMismatch{fmt::format("cannot read \"{}\": {}", key, e.message)};
    }
}

// Must run before the first field call: find on a non-object reports every key as absent, so a
// number or a list would otherwise pass as an empty record.
void requireObject(const Json& j)
{
    if (!j.is_object())
        throw TypeMismatch{"not an object"};
}

// The strings are the keys of the reply and differ from the member names. A misspelt key raises no
// error here; it reads as absent and the member keeps its default.
void read(const Json& j, catalog::Title& t)
{
    requireObject(j);
    field(j, "id", t.id);
    field(j, "k", t.kind);
    field(j, "t", t.title);
    field(j, "o", t.original);
    field(j, "y", t.year);
    field(j, "p", t.poster);
    field(j, "b", t.backdrop);
    field(j, "r", t.rating);
    field(j, "v", t.votes);
    field(j, "g", t.genres);
    field(j, "pop", t.pop);
    field(j, "d", t.overview);
}

void read(const Json& j, catalog::ShelfView& s)
{
    requireObject(j);
    field(j, "id", s.id);
    field(j, "name", s.name);
    field(j, "titles", s.titles);
}

void read(const Json& j, state::Progress& p)
{
    requireObject(j);
    field(j, "title_id", p.titleId);
    field(j, "hash", p.hash);
    field(j, "file", p.file);
    field(j, "season", p.season);
    field(j, "episode", p.episode);
    field(j, "position", p.position);
    field(j, "duration", p.duration);
    field(j, "finished", p.finished);
    field(j, "updated", p.updated);
}

void read(const Json& j, state::ContinueItem& c)
{
    requireObject(j);
    field(j, "title", c.title);
    field(j, "progress", c.progress);
}

void read(const Json& j, release::Choice& c)
{
    requireObject(j);
    field(j, "voice", c.voice);
    field(j, "quality", c.quality);
    field(j, "season", c.season);
}

void read(const Json& j, release::File& f)
{
    requireObject(j);
    field(j, "id", f.id);
    field(j, "season", f.season);
    field(j, "episode", f.episode);
    field(j, "label", f.label);
    field(j, "size", f.size);
}

void read(const Json& j, trackers::Source& s)
{
    requireObject(j);
    field(j, "kind", s.kind);
    field(j, "value", s.value);
}

void read(const Json& j, trackers::Info& i)
{
    requireObject(j);
    field(j, "quality", i.quality);
    field(j, "source", i.source);
    field(j, "codec", i.codec);
    field(j, "hdr", i.hdr);
    field(j, "voice", i.voice);
    field(j, "season", i.season);
}

void read(const Json& j, trackers::Release& r)
{
    requireObject(j);
    field(j, "tracker", r.tracker);
    field(j, "category", r.category);
    field(j, "title", r.title);
    field(j, "size", r.size);
    field(j, "seeders", r.seeders);
    field(j, "leechers", r.leechers);
    field(j, "source", r.source);
    field(j, "info", r.info);
}

void read(const Json& j, engine::FileEntry& f)
{
    requireObject(j);
    field(j, "id", f.id);
    field(j, "path", f.path);
    field(j, "size", f.size);
}

void read(const Json& j, media::Track& t)
{
    requireObject(j);
    field(j, "number", t.number);
    field(j, "name", t.name);
    field(j, "language", t.language);
}

// This overload and the record ones after it are called only from decode, which is defined below
// them, so they need no declaration at the top.
void read(const Json& j, Releases& r)
{
    requireObject(j);
    field(j, "releases", r.releases);
    field(j, "failed", r.failed);
}

void read(const Json& j, release::Options& o)
{
    requireObject(j);
    field(j, "kind", o.kind);
    field(j, "voices", o.voices);
    field(j, "qualities", o.qualities);
    field(j, "seasons", o.seasons);
    field(j, "selected", o.selected);
    field(j, "picked", o.picked);
    field(j, "found", o.found);
    field(j, "failed", o.failed);
    field(j, "resume", o.resume);
}

void read(const Json& j, release::Files& f)
{
    requireObject(j);
    field(j, "hash", f.hash);
    field(j, "movie", f.movie);
    field(j, "episodes", f.episodes);
    field(j, "extras", f.extras);
    field(j, "choice", f.choice);
}

void read(const Json& j, engine::TorrentInfo& t)
{
    requireObject(j);
    field(j, "hash", t.hash);
    field(j, "name", t.name);
    field(j, "files", t.files);
}

void read(const Json& j, PreloadStatus& s)
{
    requireObject(j);
    field(j, "done", s.done);
    field(j, "total", s.total);
    field(j, "ready", s.ready);
    field(j, "peers", s.peers);
    field(j, "error", s.error);
}

void read(const Json& j, Lan& l)
{
    requireObject(j);
    field(j, "addrs", l.addrs);
    field(j, "loopback", l.loopback);
}

// The result starts value-initialized, so members without a key stay zero or empty, and a body of
// "null" returns it untouched. An empty body is not valid JSON and fails. A partly filled result
// is never returned, because a throw leaves through one of the handlers.
template <class T>
Result<T> decode(std::string_view body)
{
    T out{};
    try
    {
        Json j = Json::parse(body);
        if (!j.is_null())
            read(j, out);
    }
    catch (const Json::exception& e)
    {
        return fail(fmt::format("json: {}", e.what()));
    }
    catch (const TypeMismatch& e)
    {
        return fail(fmt::format("json: {}", e.message));
    }
    return out;
}

} // namespace

// The list decoders expect an array at the top level: "[]" gives an empty list, while "{}" fails
// with "json: a list".
Result<std::vector<catalog::ShelfView>> shelves(std::string_view body)
{
    return decode<std::vector<catalog::ShelfView>>(body);
}

Result<std::vector<state::ContinueItem>> continueItems(std::string_view body)
{
    return decode<std::vector<state::ContinueItem>>(body);
}

Result<std::vector<catalog::Title>> titles(std::string_view body)
{
    return decode<std::vector<catalog::Title>>(body);
}

// "{}" succeeds and gives a title with its default values.
Result<catalog::Title> title(std::string_view body)
{
    return decode<catalog::Title>(body);
}

Result<std::vector<std::string>> strings(std::string_view body)
{
    return decode<std::vector<std::string>>(body);
}

Result<Releases> releases(std::string_view body)
{
    return decode<Releases>(body);
}

Result<release::Options> options(std::string_view body)
{
    return decode<release::Options>(body);
}

Result<release::Files> files(std::string_view body)
{
    return decode<release::Files>(body);
}

Result<engine::TorrentInfo> torrentInfo(std::string_view body)
{
    return decode<engine::TorrentInfo>(body);
}

// A reply without "ready" leaves it false, so a missing key never lets the player start.
Result<PreloadStatus> preloadStatus(std::string_view body)
{
    return decode<PreloadStatus>(body);
}

Result<std::vector<media::Track>> tracks(std::string_view body)
{
    return decode<std::vector<media::Track>>(body);
}

Result<Lan> lan(std::string_view body)
{
    return decode<Lan>(body);
}

} // namespace nemra::desktop::json
