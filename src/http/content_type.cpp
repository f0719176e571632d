/*
 * Maps file extensions to media types through a table built on first use from a built-in list and
 * the system's databases. videoType settles a few video extensions itself and passes the others to
 * typeByExtension, which asks the table. Sniffing by content goes straight to the core function
 * and doesn't touch the table.
 */
#include "http/content_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "core/sniff.h"

namespace nemra::http
{

namespace
{

std::string asciiLower(std::string_view s)
{
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a signed char holds for bytes above 0x7f.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The extension of the last path element, from its last dot on; empty without a dot.
std::string_view extensionOf(std::string_view path)
{
    // Cutting at the slash first keeps dots in directory names out: "a.b/film" gives nothing,
    // "a.b/film.tar.gz" gives ".gz".
    auto slash = path.rfind('/');
    auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = base.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : base.substr(dot);
}

// Holds one map by the extension as written and one by its lower-case form. Both are filled only
// during construction, so concurrent lookups need no lock.
class TypeTable
{
public:
    TypeTable()
    {
        // Types every system must agree on, ahead of whatever its databases say.
        for (auto [ext, type] : {std::pair{".avif", "image/avif"},
                                 {".css", "text/css"},
                                 {".gif", "image/gif"},
                                 {".htm", "text/html"},
                                 {".html", "text/html"},
                                 {".jpeg", "image/jpeg"},
                                 {".jpg", "image/jpeg"},
                                 {".js", "text/javascript"},
                                 {".json", "application/json"},
                                 {".mjs", "text/javascript"},
                                 {".pdf", "application/pdf"},
                                 {".png", "image/png"},
                                 {".svg", "image/svg+xml"},
                                 {".wasm", "application/wasm"},
                                 {".webp", "image/webp"},
                                 {".xml", "text/xml"}})
            add(ext, type, false);
        // The shared MIME database is the system's registry; the older mime.types lists are the
        // fallback where it is missing.
        for (const char* f : {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"})
            if (loadGlobs(f))
                return;
        // Reached only when neither globs2 file could be opened. Each list that exists is read,
        // and a later entry for an extension replaces an earlier one.
        for (const char* f :
             {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types", "/etc/httpd/conf/mime.types"})
            loadMimeTypes(f);
    }

    std::string lookup(std::string_view ext) const
    {
        // The exact spelling goes first, so that extensions differing only in case, such as ".C"
        // and ".c", can have different types.
        if (auto it = exact_.find(ext); it != exact_.end())
            return it->second;
        if (auto it = lower_.find(asciiLower(ext)); it != lower_.end())
            return it->second;
        return {};
    }

private:
    void add(const std::string& ext, std::string type, bool replace)
    {
        // "text/css" becomes "text/css; charset=utf-8"; a type that already names a charset stays
        // as it is.
        if (type.starts_with("text/") && type.find("charset=") == std::string::npos)
            type += "; charset=utf-8";
        // With replace off, the type already held for this exact spelling stands, which is how the
        // built-in list and the earlier globs lines win.
        if (!replace && exact_.contains(ext))
            return;
        exact_[ext] = type;
        lower_[asciiLower(ext)] = type;
    }

    // Lines "weight:type:*.ext[:flags]", heaviest first: the first type seen for an extension wins.
    bool loadGlobs(const char* path)
    {
        std::ifstream in(path);
        if (!in)
            return false;
        std::string line;
        while (std::getline(in, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            std::vector<std::string> fields;
            std::stringstream ss(line);
            for (std::string f; std::getline(ss, f, ':');)
                fields.push_back(f);
            // "50:video/webm:*.webm" passes with three fields; a pattern of just "*." has no
            // extension and is skipped.
            if (fields.size() < 3 || fields[2].size() < 3 || !fields[2].starts_with("*."))
                continue;
            // Only the star is dropped, as the keys keep their dot: "*.webm" becomes ".webm".
            auto ext = fields[2].substr(1);
            if (ext.find_first_of("?*[") != std::string::npos)
                continue;
            add(ext, fields[1], false);
        }
        // True even when no line was usable: being able to open the file is what ends the
        // constructor's search.
        return true;
    }

    // Lines "type ext ext ...".
    void loadMimeTypes(const char* path)
    {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
        {
            std::stringstream ss(line);
            std::string type;
            if (!(ss >> type) || type[0] == '#')
                continue;
            // A word starting with '#' begins a comment and ends the line's extensions.
            for (std::string ext; ss >> ext && ext[0] != '#';)
                add("." + ext, type, true);
        }
    }

    std::map<std::string, std::string, std::less<>> exact_;
    std::map<std::string, std::string, std::less<>> lower_;
};

const TypeTable& typeTable()
{
    // A static local is initialised once even when several threads arrive together. The databases
    // are read at that moment, so later changes to them show only after a restart.
    static const TypeTable table;
    return table;
}

} // namespace

std::string videoType(std::string_view path)
{
    auto ext = extensionOf(path);
    auto lower = asciiLower(ext);
    if (lower == ".mkv")
        return "video/x-matroska";
    if (lower == ".mp4" || lower == ".m4v")
        return "video/mp4";
    if (lower == ".avi")
        return "video/x-msvideo";
    // Settled before the table is asked, since a system database may list ".ts" as something other
    // than video.
    if (lower == ".ts" || lower == ".m2ts")
        return "video/mp2t";
    return ext.empty() ? std::string() : typeByExtension(ext);
}

std::string typeByExtension(std::string_view ext)
{
    return ext.empty() ? std::string() : typeTable().lookup(ext);
}

std::string sniffContentType(std::string_view data)
{
    // The qualified name matters: an unqualified call would find this function itself and recurse
    // without end.
    return nemra::sniffContentType(data);
}

} // namespace nemra::http
