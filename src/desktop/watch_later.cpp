/*
 * Reads back what mpv saved for an address. The address is hashed into a file name, the file is
 * read whole, and parseWatchLater picks two keys out of its lines. Without a file the result is a
 * default WatchLater.
 */
#include "desktop/watch_later.h"

#include <charconv>
#include <cstdio>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/platform.h"
#include "desktop/player.h"

namespace nemra::desktop
{
namespace
{

// mpv's resume files are short; a line this long means the file is not one.
constexpr std::size_t kMaxLine = 64 * 1024;

// The whole text has to be a number: "12" gives 12, while "12x", "no" and an empty value give 0.
template <class T>
T number(std::string_view s)
{
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return T{};
    return v;
}

} // namespace

// 32 upper-case hex digits. One differing byte in the address gives another name.
std::string watchLaterName(std::string_view address)
{
    QByteArray digest =
        QCryptographicHash::hash(QByteArray(address.data(), static_cast<qsizetype>(address.size())), QCryptographicHash::Md5);
    return digest.toHex().toUpper().toStdString();
}

WatchLater parseWatchLater(std::string_view text)
{
    WatchLater w;
    // Set even for empty text: it tells that there was a file.
    w.found = true;
    while (!text.empty())
    {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Stops reading but keeps the values found so far.
        if (line.size() > kMaxLine)
            break;
        // A last line without a newline empties the text and ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        // A repeated key overwrites the earlier value.
        if (key == "aid")
            w.aid = number<int>(value);
        else if (key == "start")
            w.start = number<double>(value);
    }
    return w;
}

WatchLater watchLater(std::string_view address)
{
    return watchLater(address, watchLaterDir());
}

WatchLater watchLater(std::string_view address, const std::filesystem::path& dir)
{
    std::FILE* f = platform::openFile(dir / watchLaterName(address), "rb");
    if (f == nullptr)
        return {};
    std::string text;
    char buf[8192];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
        text.append(buf, n);
    std::fclose(f);
    return parseWatchLater(text);
}

} // namespace nemra::desktop
