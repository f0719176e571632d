// Torrent names in URLs and magnet links from tracker pages, read as the engine reads them.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>

#include "check.h"
#include "engine/hash.h"

using nemra::fuzz::require;
namespace lt = libtorrent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Only accepted text is checked, and it must come back letter for letter apart from case, so a
    // parser that trimmed or skipped characters would be caught here.
    if (auto h = nemra::engine::parseHash(input))
    {
        std::string lower(input);
        // The cast to unsigned char matters: tolower on a negative char is undefined.
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        require(nemra::engine::hashText(*h) == lower, "hash does not read back as its text");
    }

    lt::error_code ec;
    lt::add_torrent_params atp = lt::parse_magnet_uri(lt::string_view(input.data(), input.size()), ec);
    if (!ec)
    {
        // get_best gives the v2 hash cut to 20 bytes when the link has one, otherwise the v1 hash.
        const std::string name = nemra::engine::hashText(atp.info_hashes.get_best());
        auto back = nemra::engine::parseHash(name);
        require(back && *back == atp.info_hashes.get_best(), "a magnet's hash does not survive its text");
    }
    return 0;
}
