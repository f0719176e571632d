/*
 * Points the process's log at a file whose handle lives as long as the sink does.
 */
#include "desktop/window_log.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "core/log.h"
#include "core/platform.h"

namespace nemra::desktop
{

bool openWindowLog(const std::filesystem::path& file)
{
    if (!platform::createParentDir(file))
        return false;
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    // A missing file gives an error here and is created by appending.
    const char* mode = !ec && size > kWindowLogLimit ? "w" : "a";
    std::FILE* f = std::fopen(file.c_str(), mode);
    if (f == nullptr)
        return false;
    std::shared_ptr<std::FILE> out(f, [](std::FILE* p) { std::fclose(p); });
    log::setSink(
        [out](std::string_view line)
        {
            std::fwrite(line.data(), 1, line.size(), out.get());
            std::fputc('\n', out.get());
            // Flushed line by line, so a crash doesn't take lines already logged with it.
            std::fflush(out.get());
        });
    return true;
}

} // namespace nemra::desktop
