#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace nemra::log
{

enum class Level
{
    Info,
    Warning,
    Error,
};

// One key=value attribute of a log record; numbers and booleans are written as they read.
struct Attr
{
    std::string key;
    std::string value;

    Attr(std::string k, std::string v)
        : key(std::move(k))
        , value(std::move(v))
    {
    }
    Attr(std::string k, std::string_view v)
        : key(std::move(k))
        , value(v)
    {
    }
    Attr(std::string k, const char* v)
        : key(std::move(k))
        , value(v)
    {
    }
    Attr(std::string k, bool v)
        : key(std::move(k))
        , value(v ? "true" : "false")
    {
    }
    template <class T>
    requires(std::integral<T> || std::floating_point<T>) Attr(std::string k, T v)
        : key(std::move(k))
        , value(fmt::to_string(v))
    {
    }
};

using Attrs = std::initializer_list<Attr>;

// Receives each finished line, without the line feed. The default writes to standard error.
using Sink = std::function<void(std::string_view line)>;

// Replaces the destination of every later record; an empty sink restores standard error.
void setSink(Sink sink);

// "2026/12/15 10:30:00 INFO listening addr=0.0.0.0:9200"; values with blanks, quotes, '=' or
// control characters are quoted.
std::string formatLine(std::chrono::system_clock::time_point when, Level level, std::string_view message, Attrs attrs);

void write(Level level, std::string_view message, Attrs attrs = {});

inline void info(std::string_view message, Attrs attrs = {})
{
    write(Level::Info, message, attrs);
}
inline void warn(std::string_view message, Attrs attrs = {})
{
    write(Level::Warning, message, attrs);
}
inline void error(std::string_view message, Attrs attrs = {})
{
    write(Level::Error, message, attrs);
}

} // namespace nemra::log
