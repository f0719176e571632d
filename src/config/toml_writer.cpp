/*
 * Turns a settings record into TOML text by appending to one string. Small helpers write the key
 * prefix, integers and escaped strings, and toToml calls them in the file's order. The output has
 * to stay readable by the config loader, so a key written here must be one it knows.
 */
#include "config/toml_writer.h"

#include <fmt/format.h>

namespace nemra::config
{
namespace
{

// A TOML basic string: quotes, backslashes and control characters escaped, other UTF-8 kept.
void appendString(std::string& out, std::string_view s)
{
    out += '"';
    // Unsigned matters: as signed chars, UTF-8 bytes from 0x80 up could be negative and fall into
    // the control character branch.
    for (unsigned char c : s)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04X}", c);
            else
                out += static_cast<char>(c);
        }
    }
    out += '"';
}

// The key is written bare, so it may hold only letters, digits, '_' and '-'.
void appendKey(std::string& out, std::string_view indent, std::string_view key)
{
    out += indent;
    out += key;
    out += " = ";
}

void appendInt(std::string& out, std::string_view key, std::int64_t v)
{
    appendKey(out, "", key);
    out += fmt::to_string(v);
    out += '\n';
}

} // namespace

std::string toToml(const Config& cfg)
{
    std::string out;
    appendKey(out, "", "listen");
    appendString(out, cfg.listen);
    out += '\n';
    appendInt(out, "cache_mb", cfg.cacheMB);
    appendInt(out, "readahead_mb", cfg.readaheadMB);
    appendInt(out, "upload_kib", cfg.uploadKiB);
    appendInt(out, "idle_drop_secs", cfg.idleDropSecs);
    appendKey(out, "", "extra_trackers");
    // An empty list still writes "[]"; leaving the key out would bring the default trackers back
    // on the next load.
    out += '[';
    for (std::size_t i = 0; i < cfg.extraTrackers.size(); ++i)
    {
        if (i > 0)
            out += ", ";
        appendString(out, cfg.extraTrackers[i]);
    }
    out += "]\n";
    appendKey(out, "", "update_url");
    appendString(out, cfg.updateURL);
    out += '\n';
    appendInt(out, "config_version", cfg.version);
    // The table must come last, because TOML assigns any key after this header to it.
    out += "\n[trackers]\n";
    appendKey(out, "  ", "rutor");
    out += cfg.trackers.rutor ? "true\n" : "false\n";
    appendKey(out, "  ", "nnm");
    out += cfg.trackers.nnm ? "true\n" : "false\n";
    return out;
}

} // namespace nemra::config
