#include "config/config.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "core/platform.h"

namespace nemra::config
{
namespace
{

namespace fs = std::filesystem;

// strerror as Go spells it ("permission denied"), so messages read the same on every role.
std::string errnoText(int err)
{
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z')))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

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
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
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
        done += static_cast<std::size_t>(n);
    }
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
        partial /= part;
        if (part.empty() || part == "/")
            continue;
        if (::mkdir(partial.c_str(), 0755) == 0)
            continue;
        int err = errno;
        struct stat st
        {
        };
        if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return fail(osError("mkdir", partial, err == EEXIST ? ENOTDIR : err));
    }
    return {};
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
    Reader(const fs::path& file, const toml::table& root)
        : file_(file)
        , root_(root)
    {
    }

    Result<void> into(Config& cfg)
    {
        if (auto r = str(root_, "listen", "listen", cfg.listen); !r)
            return r;
        if (auto r = integer(root_, "cache_mb", "cache_mb", cfg.cacheMB); !r)
            return r;
        if (auto r = integer(root_, "readahead_mb", "readahead_mb", cfg.readaheadMB); !r)
            return r;
        if (auto r = integer(root_, "upload_kib", "upload_kib", cfg.uploadKiB); !r)
            return r;
        if (auto r = integer(root_, "idle_drop_secs", "idle_drop_secs", cfg.idleDropSecs); !r)
            return r;
        if (auto r = strings(root_, "extra_trackers", cfg.extraTrackers); !r)
            return r;
        if (auto r = str(root_, "update_url", "update_url", cfg.updateURL); !r)
            return r;
        if (auto r = integer(root_, "config_version", "config_version", cfg.version); !r)
            return r;
        if (const toml::node* n = root_.get("trackers"))
        {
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
    std::unexpected<Error> wrongType(std::string_view key, std::string_view want, const toml::node& got) const
    {
        return failf("{}: key \"{}\": expected {}, found {}", file_.string(), key, want, typeName(got));
    }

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
        const toml::node* n = t.get(key);
        if (!n)
            return {};
        const auto* v = n->as_integer();
        if (!v)
            return wrongType(full, "an integer", *n);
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
        std::vector<std::string> list;
        for (const toml::node& item : *a)
        {
            const auto* v = item.as_string();
            if (!v)
                return failf("{}: key \"{}\": expected an array of strings, found {} in it", file_.string(), key,
                             typeName(item));
            list.push_back(v->get());
        }
        out = std::move(list);
        return {};
    }

    const fs::path& file_;
    const toml::table& root_;
};

Result<void> parseInto(const fs::path& file, std::string_view text, Config& cfg)
{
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
        if (!text.error().is(Errc::NotFound))
            return fail(text.error());
        Config cfg = defaultConfig();
        if (auto w = writeConfig(dir, file, cfg); !w)
            return fail(w.error());
        return cfg;
    }
    auto parsed = fromToml(*text, file);
    if (!parsed)
        return fail(parsed.error());
    Config cfg = std::move(*parsed);

    if (cfg.version <= 0)
    {
        if (cfg.listen == kLegacyListen)
            cfg.listen = std::string(kDefaultListen);
        cfg.version = kLayoutVersion;
        // Best effort: a file we can't rewrite is migrated again on the next start.
        (void)writeWhole(file, toToml(cfg));
    }
    return cfg;
}

} // namespace nemra::config
