/*
 * Builds the download addresses from base and finds the folder an update goes into. The
 * signature's address is derived from the archive's, so the two always agree. A configured folder
 * wins over the one the running executable is in.
 */
#include "update/site.h"

#include <system_error>

#include <fmt/format.h>

#include "core/platform.h"

namespace nemra::update
{

namespace fs = std::filesystem;

std::string Site::host() const
{
    std::string_view s = base;
    if (auto scheme = s.find("://"); scheme != std::string_view::npos)
        s.remove_prefix(scheme + 3);
    s = s.substr(0, s.find('/'));
    // An IPv6 host has colons of its own, so it is cut after the bracket: "[::1]:8080" gives
    // "[::1]".
    if (s.starts_with('['))
        return std::string(s.substr(0, s.find(']') + 1));
    // Without a port find() gives npos, and substr() then keeps the whole host.
    return std::string(s.substr(0, s.find(':')));
}

std::string Site::versionFileUrl() const
{
    return base + "/downloads/version.txt";
}

std::string Site::archiveUrl(std::string_view version) const
{
    return fmt::format("{}/downloads/{}/{}", base, version, archive());
}

std::string Site::signatureUrl(std::string_view version) const
{
    return archiveUrl(version) + ".sig";
}

Result<fs::path> Site::programFolder() const
{
    if (!folder.empty())
        return folder;
    return installDir();
}

std::string archive()
{
    return fmt::format("nemra-{}.zip", platform::releaseTarget());
}

std::vector<std::string> installedFiles()
{
    return {platform::programFileName(), platform::shippedPlayerFileName()};
}

Result<fs::path> installDir()
{
    auto exe = platform::executablePath();
    if (!exe)
        return fail("can't find the program's own file");
    std::error_code ec;
    // Through a link, the parent would be the link's folder and not the one that holds the
    // program.
    auto resolved = fs::canonical(*exe, ec);
    if (ec)
        return failf("resolving {}: {}", exe->string(), ec.message());
    return resolved.parent_path();
}

} // namespace nemra::update
