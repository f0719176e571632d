/*
 * Converts test page text from UTF-8 to windows-1251 with iconv and throws when a character has no
 * equivalent.
 */
#include "pages.h"

#include <stdexcept>

#include <iconv.h>

namespace nemra::trackers::test
{

std::string toWindows1251(std::string_view utf8)
{
    iconv_t cd = iconv_open("WINDOWS-1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv_open");
    // The input size is always enough: each character takes one byte in windows-1251 and at least
    // one in UTF-8. The unused tail is cut off below.
    std::string out(utf8.size(), '\0');
    char* src = const_cast<char*>(utf8.data());
    std::size_t srcLeft = utf8.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1))
        throw std::runtime_error("text not representable in windows-1251");
    out.resize(out.size() - dstLeft);
    return out;
}

} // namespace nemra::trackers::test
