/*
 * Flattens a folder tree into a map, so that a test can compare its state before and after with
 * plain equality.
 */
#include "folder_snapshot.h"

#include "support/sandbox.h"

namespace nemra::test
{

std::map<std::string, std::string> snapshot(const std::filesystem::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    {
        auto rel = std::filesystem::relative(e.path(), root).generic_string();
        // Links go first: is_directory follows them, and a link to a folder would be recorded as a
        // folder.
        if (e.is_symlink())
            out[rel] = "<link>";
        else if (e.is_directory())
            out[rel] = "<folder>";
        else
            out[rel] = readFile(e.path());
    }
    return out;
}

} // namespace nemra::test
