#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "update/release_key.h"

namespace nemra::update
{

// The program's own web site, which publishes the releases.
inline constexpr std::string_view kDownloadHost = "nemra.app";

// Where updates come from and where they go. Tests point it at a local site, their own key
// and a folder of their own.
struct Site
{
    // Scheme and host of the download site, without a trailing '/'.
    std::string base = "https://" + std::string(kDownloadHost);
    // PEM of the Ed25519 key whose signature a release archive must carry.
    std::string publicKey = std::string(kReleasePublicKey);
    // The installed program's folder; empty: the running program's (installDir()).
    std::filesystem::path folder;

    // The host of base, for the advice to download by hand.
    [[nodiscard]] std::string host() const;
    [[nodiscard]] std::string versionFileUrl() const;
    // "/downloads/<version>/<archive>", and the same with ".sig" for its signature.
    [[nodiscard]] std::string archiveUrl(std::string_view version) const;
    [[nodiscard]] std::string signatureUrl(std::string_view version) const;
    // folder, or installDir() when it is empty.
    [[nodiscard]] Result<std::filesystem::path> programFolder() const;
};

// The release archive of this build's system: "nemra-windows-amd64.zip" on Windows.
std::string archive();
// The installed files, in the order they are replaced: the program, then the player beside it.
std::vector<std::string> installedFiles();
// The folder of the running program's executable, its path resolved through symbolic links.
Result<std::filesystem::path> installDir();

} // namespace nemra::update
