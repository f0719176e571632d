#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nemra::test
{

struct ZipEntry
{
    enum class Kind
    {
        File,
        Folder,
        // A Unix symbolic link whose target is content.
        Link,
    };
    std::string name;
    std::string content;
    Kind kind = Kind::File;
};

// The bytes of a zip archive holding entries in this order, names exactly as given.
std::string makeZip(const std::vector<ZipEntry>& entries);

} // namespace nemra::test
