/*
 * Swaps new files into a folder by renaming, one path at a time, and rolls back when one fails.
 * Each finished swap is recorded in a list, which the failing lambda gives to undo() before it
 * passes the error on. The path that fails is not in that list yet, so the loop puts its old file
 * back itself.
 */
#include "update/replace_files.h"

#include <system_error>

#include "core/platform.h"

namespace nemra::update
{

namespace fs = std::filesystem;

namespace
{

struct Done
{
    fs::path target;
    // Whether a file stood there before: only then is there an ".old" to put back.
    bool hadOld = false;
};

fs::path oldName(const fs::path& target)
{
    fs::path p = target;
    p += ".old";
    return p;
}

void undo(const std::vector<Done>& done)
{
    for (auto it = done.rbegin(); it != done.rend(); ++it)
    {
        // Errors are ignored here so that one stuck file does not keep the others from being
        // restored; the caller still gets the error that started the rollback.
        std::error_code ec;
        fs::remove(it->target, ec);
        if (it->hadOld)
            fs::rename(oldName(it->target), it->target, ec);
    }
}

} // namespace

Result<void> replaceFiles(const fs::path& source, const fs::path& folder, const std::vector<std::string>& paths)
{
    std::vector<Done> done;
    auto failing = [&](Error e)
    {
        undo(done);
        return fail(std::move(e));
    };
    for (const auto& rel : paths)
    {
        auto from = source / fs::path(rel);
        auto target = folder / fs::path(rel);
        std::error_code ec;
        // The link itself is examined, not what it points to. A missing file may set ec too, so
        // not_found is tested before ec.
        auto status = fs::symlink_status(from, ec);
        if (status.type() == fs::file_type::not_found)
            continue;
        // Only a plain file may take an executable's name, never a folder or a link.
        if (ec || status.type() != fs::file_type::regular)
            return failing(Error(fmt::format("replacing {}: not a file in the archive", rel)));

        if (auto r = platform::createParentDir(target); !r)
            return failing(r.error());
        auto old = oldName(target);
        fs::remove(old, ec);

        bool hadOld = false;
        // Looking at the link itself means that even a dangling one is moved aside.
        if (fs::exists(fs::symlink_status(target, ec)))
        {
            fs::rename(target, old, ec);
            if (ec)
                return failing(Error(fmt::format("moving {} aside: {}", target.string(), ec.message())));
            hadOld = true;
        }
        // A rename can't cross file systems, so source has to be on the same one as folder.
        fs::rename(from, target, ec);
        if (ec)
        {
            auto e = Error(fmt::format("replacing {}: {}", target.string(), ec.message()));
            if (hadOld)
            {
                std::error_code ignored;
                fs::rename(old, target, ignored);
            }
            return failing(std::move(e));
        }
        done.push_back({target, hadOld});
    }
    return {};
}

} // namespace nemra::update
