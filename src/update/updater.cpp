/*
 * Finds out whether the site has a later release and puts it in place of the installed program.
 * latest() only asks, and supported() only tries whether the program folder can be written to;
 * install() then works in a temporary folder and leaves the installed files alone until its last
 * step, replaceFiles(). Inside install() data flows one way: signature reply, archive on disk, one
 * copy in memory, signature check, unpacked tree. Starting the new program and deleting the ".old"
 * files are separate calls, restart() and cleanup().
 */
#include "update/updater.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "core/platform.h"
#include "core/text.h"
#include "update/replace_files.h"
#include "update/signature.h"
#include "update/temp_name.h"
#include "update/unzip.h"
#include "update/version_order.h"

namespace nemra::update
{

namespace fs = std::filesystem;

namespace
{

constexpr auto kVersionTimeout = std::chrono::seconds(15);
constexpr std::size_t kVersionBytes = 64;
// A signature is 64 bytes; anything far larger is not one.
constexpr std::size_t kSignatureMaxBytes = 4096;
// The archive's files lie under this folder.
constexpr std::string_view kTopFolder = "nemra";

// A folder in the program's folder that goes with everything in it, however install ends.
class TempFolder
{
public:
    // Tries up to eight names. create_directory returns false without an error when the directory
    // already exists, so that case, like file_exists, goes on to another name; other errors end
    // the search at once.
    static Result<TempFolder> create(const fs::path& parent)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            auto path = parent / tempName();
            std::error_code ec;
            if (fs::create_directory(path, ec))
                return TempFolder(path);
            if (ec && ec != std::errc::file_exists)
                return failf("creating {}: {}", path.string(), ec.message());
        }
        return failf("creating a temporary folder in {}: names taken", parent.string());
    }
    // The source path is emptied so that the moved-from object's destructor deletes nothing.
    // Without that, returning the folder through Result could remove it while it is still in use.
    TempFolder(TempFolder&& o) noexcept
        : path_(std::exchange(o.path_, {}))
    {
    }
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder()
    {
        if (path_.empty())
            return;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor; what
        // could not be deleted then stays on disk.
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    explicit TempFolder(fs::path p)
        : path_(std::move(p))
    {
    }
    fs::path path_;
};

Result<std::string> readWhole(const fs::path& file)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::openFile(file, "rb"), &std::fclose);
    if (!in)
        return failf("open {}: {}", file.string(), std::strerror(errno));
    std::string data;
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        data.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // read from a broken one.
    if (std::ferror(in.get()))
        return failf("reading {}: {}", file.string(), std::strerror(errno));
    return data;
}

} // namespace

Updater::Updater(net::Client& client, Site site)
    : client_(client)
    , site_(std::move(site))
{
}

Result<LatestVersion> Updater::latest(const Context& ctx, std::string_view current)
{
    net::Request req;
    req.url = site_.versionFileUrl();
    req.timeout = kVersionTimeout;
    req.maxBodyBytes = kVersionBytes;
    req.truncateBody = true;
    auto res = client_.send(ctx, std::move(req));
    if (!res)
        return fail(res.error());
    if (res->status != 200)
        return failf("version.txt: {}", res->statusText);
    LatestVersion out;
    // Trimming matters for the comparison: parse() takes digits and dots only, so "v0.3.0\n" would
    // never count as newer, while the trimmed "v0.3.0" is later than "v0.2.0".
    out.version = std::string(text::trimSpace(res->body));
    out.newer = isNewer(current, out.version);
    return out;
}

Result<void> Updater::supported() const
{
    auto folder = site_.programFolder();
    if (!folder)
        return fail(folder.error());
    auto probe = *folder / tempName();
    // "x": never open a file that is already there.
    std::FILE* f = platform::openFile(probe, "wbx");
    if (!f)
        return fail(std::string(kNoWriteAccess));
    std::fclose(f);
    std::error_code ec;
    // The answer is known once the file was created, so a failed removal is ignored.
    fs::remove(probe, ec);
    return {};
}

Result<void> Updater::install(const Context& ctx, std::string_view version, const Progress& progress)
{
    auto folder = site_.programFolder();
    if (!folder)
        return fail(folder.error());
    // Declared before the later steps so that its destructor runs on each return below, success
    // included, after replaceFiles() is done with the unpacked files.
    auto temp = TempFolder::create(*folder);
    if (!temp)
        return fail(temp.error());

    // The signature first: without one there is nothing worth downloading.
    net::Request sigReq;
    sigReq.url = site_.signatureUrl(version);
    sigReq.maxBodyBytes = kSignatureMaxBytes;
    auto sig = client_.send(ctx, std::move(sigReq));
    if (!sig)
        return fail(sig.error().wrap("archive signature"));
    if (sig->status != 200)
        return failf("archive signature: {}", sig->statusText);

    auto archivePath = temp->path() / archive();
    if (auto r = download(ctx, client_, site_.archiveUrl(version), archivePath, progress); !r)
        return r;
    // Checked and unpacked from the same bytes in memory, so nothing can change the archive
    // between the check and the unpacking.
    auto bytes = readWhole(archivePath);
    if (!bytes)
        return fail(bytes.error());
    // Must stay ahead of unzip(): no archive entry is read or written out until the signature
    // matches.
    if (auto r = verifySignature(site_.publicKey, *bytes, sig->body); !r)
        return r;
    if (auto r = unzip(*bytes, temp->path()); !r)
        return r;
    return replaceFiles(temp->path() / kTopFolder, *folder, installedFiles());
}

Result<void> Updater::restart() const
{
    auto folder = site_.programFolder();
    if (!folder)
        return fail(folder.error());
    return platform::startDetached(*folder / platform::programFileName(), {"after-update"});
}

void cleanup(const fs::path& folder)
{
    fs::path dir = folder;
    if (dir.empty())
    {
        auto found = installDir();
        if (!found)
            return;
        dir = *found;
    }
    // The executable's leftover under both of its names, then this build's own files.
    std::vector<std::string> names = {"nemra.old", "nemra.exe.old", "mpv/mpv.exe.old"};
    for (const auto& f : installedFiles())
        names.push_back(f + ".old");
    // Removing a file that does not exist is no error for fs::remove, so absent or repeated names
    // in the list do no harm.
    for (const auto& name : names)
    {
        std::error_code ec;
        fs::remove(dir / fs::path(name), ec);
    }
}

} // namespace nemra::update
