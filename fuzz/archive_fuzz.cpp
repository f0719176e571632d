// Update archives as the program unpacks them: whatever the bytes, nothing lands outside the
// unpacking folder and nothing inside it is a link. The first byte picks the check: the entry
// name rule alone, or a whole archive unpacked into a fresh folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "check.h"
#include "update/unzip.h"

using nemra::fuzz::require;
namespace fs = std::filesystem;

namespace
{

// A folder of this process's own, made once; every input unpacks into a new "out" inside it,
// beside a "sibling" that must never be touched.
const fs::path& playground()
{
    static const fs::path root = []
    {
        fs::path p = fs::temp_directory_path() / ("nemra-archive-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(p / "sibling");
        std::atexit(
            []
            {
                std::error_code ec;
                fs::remove_all(fs::temp_directory_path() / ("nemra-archive-fuzz-" + std::to_string(::getpid())), ec);
            });
        return p;
    }();
    return root;
}

bool lexicallyWithin(const fs::path& folder, const fs::path& p)
{
    auto rel = p.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != "." && rel.is_relative();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path& root = playground();
    const fs::path out = root / "out";

    if (data[0] % 2 == 0)
    {
        if (auto where = nemra::update::inside(out, input))
            require(lexicallyWithin(out, *where), "an accepted entry name lands outside the folder");
        return 0;
    }

    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    (void)nemra::update::unzip(input, out);

    for (const auto& e : fs::directory_iterator(root))
        require(e.path().filename() == "out" || e.path().filename() == "sibling", "an entry was written beside the folder");
    require(fs::is_empty(root / "sibling"), "an entry was written into a sibling folder");
    for (auto it = fs::recursive_directory_iterator(out, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    {
        const auto status = it->symlink_status();
        require(!fs::is_symlink(status), "a link was unpacked");
        require(fs::is_regular_file(status) || fs::is_directory(status), "something other than a file or folder was unpacked");
    }
    return 0;
}
