#include "trackers/cp1251.h"

#include <algorithm>
#include <cerrno>

#include <iconv.h>

#include "core/text.h"

namespace nemra::trackers
{

namespace
{

class Iconv
{
public:
    Iconv(const char* to, const char* from)
        : cd_(iconv_open(to, from))
    {
    }
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    [[nodiscard]] bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of in as it can into out; returns errno of the stop, 0 when all went.
    int convert(std::string_view& in, std::string& out)
    {
        char buf[4096];
        while (!in.empty())
        {
            char* src = const_cast<char*>(in.data());
            std::size_t srcLeft = in.size();
            char* dst = buf;
            std::size_t dstLeft = sizeof(buf);
            std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            int err = rc == static_cast<std::size_t>(-1) ? errno : 0;
            out.append(buf, static_cast<std::size_t>(dst - buf));
            in.remove_prefix(in.size() - srcLeft);
            if (err == E2BIG)
                continue;
            if (err != 0)
                return err;
        }
        return 0;
    }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence that starts with lead, 1 for a stray byte.
std::size_t utf8Length(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

} // namespace

std::string formEscape(std::string_view bytes)
{
    return text::queryEscape(bytes);
}

std::string cp1251(std::string_view text)
{
    std::string encoded;
    Iconv cd("WINDOWS-1251", "UTF-8");
    if (!cd.ok())
        return formEscape(text);
    while (!text.empty())
    {
        if (cd.convert(text, encoded) == 0)
            break;
        // Not in the code page, or not UTF-8 at all: one '?' per character, and go on.
        encoded += '?';
        text.remove_prefix(std::min(text.size(), utf8Length(static_cast<unsigned char>(text.front()))));
    }
    return formEscape(encoded);
}

std::string decodeWindows1251(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    Iconv cd("UTF-8", "WINDOWS-1251");
    if (!cd.ok())
        return std::string(bytes);
    while (!bytes.empty())
    {
        if (cd.convert(bytes, out) == 0)
            break;
        out += "\xEF\xBF\xBD";
        bytes.remove_prefix(1);
    }
    return out;
}

} // namespace nemra::trackers
