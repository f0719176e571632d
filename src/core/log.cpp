/*
 * Turns a log call into one line of text and hands it to a replaceable sink or to standard error,
 * formatting before it takes the lock so that threads wait for each other only during output.
 */
#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/quote.h"

namespace nemra::log
{
namespace
{

std::mutex sinkMu;
Sink currentSink;

bool needsQuotes(std::string_view v)
{
    if (v.empty())
        return true;
    // As signed chars, the bytes of UTF-8 text above 0x7f would be negative and pass for blanks.
    for (unsigned char c : v)
        if (c <= ' ' || c == '"' || c == '=' || c == 0x7f)
            return true;
    return false;
}

void appendValue(std::string& out, std::string_view v)
{
    out += needsQuotes(v) ? text::quote(v) : std::string(v);
}

std::string_view levelName(Level level)
{
    switch (level)
    {
    case Level::Info:
        return "INFO";
    case Level::Warning:
        return "WARN";
    case Level::Error:
        return "ERROR";
    }
    return "INFO";
}

} // namespace

void setSink(Sink sink)
{
    std::lock_guard lock(sinkMu);
    currentSink = std::move(sink);
}

std::string formatLine(std::chrono::system_clock::time_point when, Level level, std::string_view message, Attrs attrs)
{
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // The reentrant form, because formatting runs outside the lock.
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);

    std::string line = fmt::format("{} {} {}", stamp, levelName(level), message);
    for (const Attr& a : attrs)
    {
        line += ' ';
        line += a.key;
        line += '=';
        appendValue(line, a.value);
    }
    return line;
}

void write(Level level, std::string_view message, Attrs attrs)
{
    std::string line = formatLine(std::chrono::system_clock::now(), level, message, attrs);
    std::lock_guard lock(sinkMu);
    if (currentSink)
    {
        // Runs with sinkMu held, so a sink must not log or call setSink itself.
        currentSink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace nemra::log
