#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"
#include "update/download.h"
#include "update/site.h"

namespace nemra::update
{

// What supported() says when the program's folder takes no new files.
inline constexpr std::string_view kNoWriteAccess =
    "нет прав на запись в папку с программой — обновите через установщик с сайта";

struct LatestVersion
{
    // As the site wrote it, white space trimmed.
    std::string version;
    // Both versions comparable and the site's one later.
    bool newer = false;
};

// The program's self-update: asks the download site for the latest version, and installs a
// release in place of the running program. Every download goes through the given client.
class Updater
{
public:
    Updater(net::Client& client, Site site = {});

    // The site's version file (15 seconds at most; only its first 64 bytes are read) compared
    // with current. A version that is not comparable is never newer and no error.
    Result<LatestVersion> latest(const Context& ctx, std::string_view current);
    // No error when the program's folder takes new files, which an install needs.
    [[nodiscard]] Result<void> supported() const;
    // Downloads the version's archive and its signature into a temporary folder inside the
    // program's folder, checks the signature against the release key, unpacks the archive and
    // swaps the program and its player for the new ones (keeping the old as ".old"). Any
    // failure leaves the installed files as they were; the temporary folder always goes.
    Result<void> install(const Context& ctx, std::string_view version, const Progress& progress);
    // Starts the program folder's executable with "after-update" and does not wait for it.
    [[nodiscard]] Result<void> restart() const;

    [[nodiscard]] const Site& site() const { return site_; }

private:
    net::Client& client_;
    Site site_;
};

// Deletes the ".old" files an earlier update left in the program's folder (the running
// program's when folder is empty). Every failure is ignored: the next start tries again.
void cleanup(const std::filesystem::path& folder = {});

} // namespace nemra::update
