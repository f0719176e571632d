/*
 * Loads the service's settings from a TOML file, creating or migrating that file when needed. The
 * record starts as the defaults, and Reader copies over it the keys the file holds, so an absent
 * key keeps its default. The first bad value stops the load with an error, while unknown keys are
 * only logged. Text then goes back to disk through toToml, either for a missing file or for one in
 * the old layout. File access uses plain POSIX calls, whose errno values become Error objects.
 */
#include "config/config.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "config/toml_writer.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/quote.h"

namespace nemra::config
{
namespace
{

namespace fs = std::filesystem;

// strerror as Go spells it ("permission denied"), so messages read the same on every role.
std::string errnoText(int err)
{
    std::string s = std::strerror(err);
    // Two leading capitals suggest an acronym, so such a text keeps its case.
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z')))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// Only ENOENT maps to NotFound. loadFrom relies on that code to tell a first start from a file it
// can't open.
Error osError(std::string_view op, const fs::path& p, int err)
{
    return Error(err == ENOENT ? Errc::NotFound : Errc::Generic, fmt::format("{} {}: {}", op, p.string(), errnoText(err)));
}

Result<std::string> readWhole(const fs::path& p)
{
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(osError("open", p, errno));
    std::string data;
    char buf[16384];
    for (;;)
    {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the call before it read anything, so it is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            // Saved before close(), which may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(osError("read", p, err));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

// Creates the file or empties an existing one, then writes it from the start. The directory must
// already exist; writeConfig makes it first.
Result<void> writeWhole(const fs::path& p, std::string_view data)
{
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(osError("open", p, errno));
    std::size_t done = 0;
    while (done < data.size())
    {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            int err = errno;
            ::close(fd);
            return fail(osError("write", p, err));
        }
        // write() may take fewer bytes than asked, so the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts as part of the
    // write.
    if (::close(fd) != 0)
        return fail(osError("close", p, errno));
    return {};
}

// mkdir -p with mode 0755 for every directory it creates.
Result<void> makeDirs(const fs::path& dir)
{
    fs::path partial;
    for (const auto& part : dir)
    {
        // For "/a/b" the prefixes are "/", "/a" and "/a/b", so each parent exists before its child
        // is made.
        partial /= part;
        // The root needs no creating, and a trailing slash yields an empty part.
        if (part.empty() || part == "/")
            continue;
        if (::mkdir(partial.c_str(), 0755) == 0)
            continue;
        int err = errno;
        struct stat st
        {
        };
        // An existing directory is fine, and stat() follows links, so a link to a directory passes
        // too. Anything else under that name is reported as ENOTDIR, which says more than "file
        // exists". The errno of mkdir was saved above because stat() may change it.
        if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return fail(osError("mkdir", partial, err == EEXIST ? ENOTDIR : err));
    }
    return {};
}

// Must list each top-level key that Reader::into reads. A key left out here would still be read,
// but logged as unknown as well.
constexpr std::array<std::string_view, 9> kTopKeys = {
    "listen",         "cache_mb",   "readahead_mb",   "upload_kib", "idle_drop_secs",
    "extra_trackers", "update_url", "config_version", "trackers",
};
constexpr std::array<std::string_view, 2> kTrackerKeys = {"rutor", "nnm"};

// False for empty text, so "host:" with no port is refused.
bool allDigits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool listenIsValid(std::string_view listen)
{
    // The last colon splits host from port: "[::1]:9200" gives "[::1]" and "9200". A bare
    // "::1:9200" gives the host "::1", which the final check refuses for its colons.
    auto colon = listen.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view host = listen.substr(0, colon);
    std::string_view port = listen.substr(colon + 1);
    // The length check comes before stoi, which would throw on a number too large for int. Five
    // digits always fit, and 99999 is then refused by the comparison.
    if (!allDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535)
        return false;
    // More than two characters means the brackets hold something, so "[]" fails. The text inside
    // is checked only for stray brackets, not as an address.
    if (host.starts_with('['))
        return host.size() > 2 && host.ends_with(']') &&
               host.substr(1, host.size() - 2).find_first_of("[]") == std::string_view::npos;
    // An IPv6 address needs its brackets, or its own colons would be taken for the port's.
    return host.find_first_of(":[] \t/") == std::string_view::npos;
}

std::string_view typeName(const toml::node& n)
{
    switch (n.type())
    {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a float";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::date:
        return "a date";
    case toml::node_type::time:
        return "a time";
    case toml::node_type::date_time:
        return "a date-time";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::table:
        return "a table";
    default:
        return "nothing";
    }
}

// Copies the keys present in a parsed file over the record; a value of the wrong type names
// its key.
class Reader
{
public:
    // Keeps references only, so the path and the parsed table must outlive the Reader.
    Reader(const fs::path& file, const toml::table& root)
        : file_(file)
        , root_(root)
    {
    }

    // Stops at the first error, with the keys before it already copied, so the caller must discard
    // the record on failure, as fromToml does.
    Result<void> into(Config& cfg)
    {
        // Runs first, so misspelt keys are logged even when a later value fails the load.
        warnUnknownKeys();
        if (auto r = str(root_, "listen", "listen", cfg.listen); !r)
            return r;
        if (auto r = checkListen(cfg.listen); !r)
            return r;
        if (auto r = integer(root_, "cache_mb", "cache_mb", cfg.cacheMB, kCacheMBRange); !r)
            return r;
        if (auto r = integer(root_, "readahead_mb", "readahead_mb", cfg.readaheadMB, kReadaheadMBRange); !r)
            return r;
        if (auto r = integer(root_, "upload_kib", "upload_kib", cfg.uploadKiB, kUploadKiBRange); !r)
            return r;
        if (auto r = integer(root_, "idle_drop_secs", "idle_drop_secs", cfg.idleDropSecs, kIdleDropSecsRange); !r)
            return r;
        if (auto r = strings(root_, "extra_trackers", cfg.extraTrackers); !r)
            return r;
        if (auto r = str(root_, "update_url", "update_url", cfg.updateURL); !r)
            return r;
        if (auto r = integer(root_, "config_version", "config_version", cfg.version); !r)
            return r;
        if (const toml::node* n = root_.get("trackers"))
        {
            // The table may be missing or hold just one of the switches; the others keep their
            // defaults.
            const toml::table* t = n->as_table();
            if (!t)
                return wrongType("trackers", "a table", *n);
            if (auto r = boolean(*t, "rutor", "trackers.rutor", cfg.trackers.rutor); !r)
                return r;
            if (auto r = boolean(*t, "nnm", "trackers.nnm", cfg.trackers.nnm); !r)
                return r;
        }
        return {};
    }

private:
    // A misspelt key (cache_MB) would otherwise be dropped without a word and its default used.
    void warnUnknownKeys() const
    {
        for (const auto& [key, node] : root_)
        {
            // The name lists are matched exactly, including case. The entries of "trackers" are
            // looked at only if it really is a table; otherwise into() reports the wrong type.
            if (std::find(kTopKeys.begin(), kTopKeys.end(), key.str()) == kTopKeys.end())
                warnUnknown(std::string(key.str()), node);
            else if (key.str() == "trackers" && node.is_table())
                for (const auto& [sub, subNode] : *node.as_table())
                    if (std::find(kTrackerKeys.begin(), kTrackerKeys.end(), sub.str()) == kTrackerKeys.end())
                        warnUnknown(fmt::format("trackers.{}", sub.str()), subNode);
        }
    }

    void warnUnknown(const std::string& key, const toml::node& n) const
    {
        log::warn("config: unknown key ignored",
                  {{"file", file_.string()}, {"key", key}, {"line", static_cast<std::int64_t>(n.source().begin.line)}});
    }

    // "host:port" as the listener takes it: a name, an IPv4 address, a bracketed IPv6 address or
    // nothing (every interface), then a decimal port, 0 picking a free one.
    Result<void> checkListen(const std::string& listen) const
    {
        // The node supplies the line number for the message. Without the key the value is the
        // default, and there is nothing to check.
        const toml::node* n = root_.get("listen");
        if (!n || listenIsValid(listen))
            return {};
        return failf("{}: line {}: key \"listen\": {} is not host:port (such as \"0.0.0.0:9200\")", file_.string(),
                     n->source().begin.line, text::quote(listen));
    }

    // Returns the unexpected value itself, so it converts to the Result of whichever reader calls
    // it.
    std::unexpected<Error> wrongType(std::string_view key, std::string_view want, const toml::node& got) const
    {
        return failf("{}: key \"{}\": expected {}, found {}", file_.string(), key, want, typeName(got));
    }

    // In this and the readers below, an absent key is a success that leaves out untouched. key is
    // the name looked up in t, while full is the dotted name used in messages.
    Result<void> str(const toml::table& t, std::string_view key, std::string_view full, std::string& out) const
    {
        const toml::node* n = t.get(key);
        if (!n)
            return {};
        const auto* v = n->as_string();
        if (!v)
            return wrongType(full, "a string", *n);
        out = v->get();
        return {};
    }

    Result<void> integer(const toml::table& t, std::string_view key, std::string_view full, std::int64_t& out) const
    {
        // The full int64 range turns the bounds check off; config_version is read this way.
        return integer(t, key, full, out, Range{INT64_MIN, INT64_MAX});
    }

    Result<void> integer(const toml::table& t, std::string_view key, std::string_view full, std::int64_t& out,
                         Range range) const
    {
        const toml::node* n = t.get(key);
        if (!n)
            return {};
        // No conversion between types: 1.5 is refused as "a float" and "64" in quotes as "a
        // string".
        const auto* v = n->as_integer();
        if (!v)
            return wrongType(full, "an integer", *n);
        // Both ends are allowed: for cache_mb, 64 passes and 63 fails with "out of range
        // 64..65536".
        if (v->get() < range.min || v->get() > range.max)
            return failf("{}: line {}: key \"{}\": {} is out of range {}..{}", file_.string(), n->source().begin.line, full,
                         v->get(), range.min, range.max);
        out = v->get();
        return {};
    }

    Result<void> boolean(const toml::table& t, std::string_view key, std::string_view full, bool& out) const
    {
        const toml::node* n = t.get(key);
        if (!n)
            return {};
        const auto* v = n->as_boolean();
        if (!v)
            return wrongType(full, "a boolean", *n);
        out = v->get();
        return {};
    }

    Result<void> strings(const toml::table& t, std::string_view key, std::vector<std::string>& out) const
    {
        const toml::node* n = t.get(key);
        if (!n)
            return {};
        const toml::array* a = n->as_array();
        if (!a)
            return wrongType(key, "an array of strings", *n);
        // Collected apart, so a bad item leaves the old list whole.
        std::vector<std::string> list;
        for (const toml::node& item : *a)
        {
            const auto* v = item.as_string();
            if (!v)
                return failf("{}: key \"{}\": expected an array of strings, found {} in it", file_.string(), key,
                             typeName(item));
            list.push_back(v->get());
        }
        // Replaces the list instead of adding to it, so an empty array removes the default
        // trackers.
        out = std::move(list);
        return {};
    }

    const fs::path& file_;
    const toml::table& root_;
};

Result<void> parseInto(const fs::path& file, std::string_view text, Config& cfg)
{
    // The parser reports bad syntax by throwing; this turns it into an ordinary error with file
    // and line. Reader's own failures come back as results.
    try
    {
        toml::table root = toml::parse(text, file.string());
        return Reader(file, root).into(cfg);
    }
    catch (const toml::parse_error& e)
    {
        return failf("{}: line {}: {}", file.string(), e.source().begin.line, e.description());
    }
}

Result<void> writeConfig(const fs::path& dir, const fs::path& file, const Config& cfg)
{
    if (auto r = makeDirs(dir); !r)
        return r;
    return writeWhole(file, toToml(cfg));
}

} // namespace

// The tracker switches aren't set here because their member initializers already turn both on. The
// version is the current layout, so a newly written file is not migrated on the next start.
Config defaultConfig()
{
    Config c;
    c.listen = std::string(kDefaultListen);
    c.cacheMB = kDefaultCacheMB;
    c.readaheadMB = kDefaultReadaheadMB;
    c.uploadKiB = kDefaultUploadKiB;
    c.idleDropSecs = kDefaultIdleDropSecs;
    c.extraTrackers.assign(kDefaultAnnounce.begin(), kDefaultAnnounce.end());
    c.updateURL = std::string(kDefaultUpdateURL);
    c.version = kLayoutVersion;
    return c;
}

std::filesystem::path configDir()
{
    if (auto base = platform::userConfigDir())
        return *base / kDirName;
    return std::filesystem::path(kDirName);
}

Result<Config> load()
{
    return loadFrom(configDir());
}

Result<Config> fromToml(std::string_view text, const std::filesystem::path& file)
{
    // Defaults go in first, since Reader touches only the keys that are present.
    Config cfg = defaultConfig();
    cfg.version = 0; // a file without config_version is layout 0
    if (auto r = parseInto(file, text, cfg); !r)
        return fail(r.error());
    return cfg;
}

Result<Config> loadFrom(const std::filesystem::path& dir)
{
    const fs::path file = dir / kFileName;

    auto text = readWhole(file);
    if (!text)
    {
        // Only a missing file leads to writing defaults. On any other failure, such as denied
        // access, the existing file is left alone.
        if (!text.error().is(Errc::NotFound))
            return fail(text.error());
        Config cfg = defaultConfig();
        // Unlike the rewrite after a migration, a failed write here fails the load.
        if (auto w = writeConfig(dir, file, cfg); !w)
            return fail(w.error());
        return cfg;
    }
    auto parsed = fromToml(*text, file);
    if (!parsed)
        return fail(parsed.error());
    Config cfg = std::move(*parsed);

    // A file with no config_version and the old loopback address gets the new default address and
    // version 1. A file already at version 1 keeps a loopback address, as its owner may have
    // chosen it. Versions above the current one load unchanged.
    if (cfg.version <= 0)
    {
        if (cfg.listen == kLegacyListen)
            cfg.listen = std::string(kDefaultListen);
        // Set even when the address didn't change, so the migration isn't repeated. The rewrite
        // holds only what toToml produces, so comments and unknown keys in the old file are lost.
        cfg.version = kLayoutVersion;
        // Best effort: a file we can't rewrite is migrated again on the next start.
        (void)writeWhole(file, toToml(cfg));
    }
    return cfg;
}

} // namespace nemra::config
