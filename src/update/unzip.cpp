/*
 * Unpacks a zip archive held in memory into a folder. unzip() walks the entries in archive order:
 * inside() turns each name into a target path, links are refused, and makeFolder() or write()
 * creates the rest. The first error ends the walk and leaves what was already unpacked in place.
 * The archive bytes are read where they are, so they must stay alive during the call.
 */
#include "update/unzip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <zip.h>

#include "core/platform.h"

namespace nemra::update
{

namespace fs = std::filesystem;

namespace
{

// Used for folders and files alike; the permission bits stored in the archive are not applied.
constexpr auto kMode = fs::perms(0755);

// The Unix file type bits as zip stores them in the upper half of the external attributes,
// whatever system reads the archive.
constexpr zip_uint32_t kTypeMask = 0170000;
constexpr zip_uint32_t kTypeLink = 0120000;
constexpr zip_uint32_t kTypeDirectory = 0040000;

// zip_discard closes the archive without trying to write changes, and frees the source it owns.
struct ArchiveClose
{
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryClose
{
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct FileClose
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool isSymlink(zip_t* z, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0)
        return false;
    // A Unix link with mode 0120777 keeps that mode in the upper 16 bits; the shift and the mask
    // leave 0120000. For other systems those bits need not be a Unix mode, so they are not read as
    // one.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kTypeLink;
}

bool isDirectory(zip_t* z, zip_uint64_t index, std::string_view name)
{
    // The trailing slash is how zip names a folder, and it works without Unix attributes.
    if (name.ends_with('/'))
        return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kTypeDirectory;
}

Result<void> makeFolder(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Set explicitly because the process's umask may have narrowed the mode at creation.
    if (!ec)
        fs::permissions(dir, kMode, ec);
    if (ec)
        return failf("creating {}: {}", dir.string(), ec.message());
    return {};
}

// One file entry: its parents, then its bytes, then 0755.
Result<void> write(zip_t* z, zip_uint64_t index, std::string_view name, const fs::path& target)
{
    if (auto r = platform::createParentDir(target); !r)
        return r;
    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(z, index, 0));
    if (!entry)
        return failf("opening {} in archive: {}", name, zip_strerror(z));
    std::unique_ptr<std::FILE, FileClose> out(platform::openFile(target, "wb"));
    if (!out)
        return failf("open {}: {}", target.string(), std::strerror(errno));
    std::vector<char> buffer(1 << 16);
    for (;;)
    {
        // libzip checks the entry's CRC when it reaches the end.
        zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0)
            return failf("reading {} in archive: {}", name, zip_file_strerror(entry.get()));
        if (n == 0)
            break;
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(n), out.get()) != static_cast<std::size_t>(n))
            return failf("write {}: {}", target.string(), std::strerror(errno));
    }
    // Closed by hand because buffered bytes may fail to reach the disk only now; release() keeps
    // the deleter from closing the file twice.
    if (std::fclose(out.release()) != 0)
        return failf("close {}: {}", target.string(), std::strerror(errno));
    std::error_code ec;
    fs::permissions(target, kMode, ec);
    if (ec)
        return failf("chmod {}: {}", target.string(), ec.message());
    return {};
}

} // namespace

// Works on the text alone, without touching the disk. "a/./b/../c" becomes folder/a/c, while
// "a/../../b" is refused because its second ".." finds no step left to drop.
Result<fs::path> inside(const fs::path& folder, std::string_view name)
{
    // Keeps its own view of the full name for the message, since the loop below eats name from the
    // front.
    auto bad = [whole = name]
    {
        return failf("bad path in archive: {}", whole);
    };
    // The length 3 is given so that the NUL is one of the characters searched for. On Windows a
    // backslash separates folders and a colon can name a drive.
    if (name.empty() || name.starts_with('/') || name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return bad();
    std::vector<std::string_view> steps;
    while (!name.empty())
    {
        auto slash = name.find('/');
        auto step = name.substr(0, slash);
        name.remove_prefix(slash == std::string_view::npos ? name.size() : slash + 1);
        if (step.empty() || step == ".")
            continue;
        if (step == "..")
        {
            if (steps.empty())
                return bad();
            steps.pop_back();
            continue;
        }
        steps.push_back(step);
    }
    // A name such as "." or "a/.." comes down to the folder itself, which can't be an entry's
    // target.
    if (steps.empty())
        return bad();
    fs::path out = folder;
    for (auto step : steps)
        out /= fs::path(std::string(step));
    return out;
}

Result<void> unzip(std::string_view archiveBytes, const fs::path& folder)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archiveBytes.data(), archiveBytes.size(), 0, &error);
    if (!source)
    {
        auto e = failf("archive: {}", zip_error_strerror(&error));
        zip_error_fini(&error);
        return e;
    }
    // Once opened, the archive owns the source and z releases both. If opening fails, the source
    // is still owned here and has to be freed by hand.
    std::unique_ptr<zip_t, ArchiveClose> z(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!z)
    {
        zip_source_free(source);
        auto e = failf("archive: {}", zip_error_strerror(&error));
        zip_error_fini(&error);
        return e;
    }
    zip_error_fini(&error);

    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(z.get(), index, 0);
        if (!raw)
            return failf("archive: {}", zip_strerror(z.get()));
        std::string_view name = raw;
        // Checked before the entry creates anything on disk.
        auto target = inside(folder, name);
        if (!target)
            return fail(target.error());
        // A later entry could be written through a link to a place outside folder, which inside()
        // would not notice because it compares only names.
        if (isSymlink(z.get(), index))
            return failf("symbolic link in archive: {}", name);
        if (isDirectory(z.get(), index, name))
        {
            if (auto r = makeFolder(*target); !r)
                return r;
            continue;
        }
        if (auto r = write(z.get(), index, name, *target); !r)
            return r;
    }
    return {};
}

} // namespace nemra::update
