#include "core/platform.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace nemra::platform
{

namespace fs = std::filesystem;

#ifdef _WIN32

namespace
{

std::optional<fs::path> knownFolder(REFKNOWNFOLDERID id)
{
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    std::optional<fs::path> out;
    if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0')
        out = fs::path(raw);
    CoTaskMemFree(raw);
    return out;
}

} // namespace

std::optional<fs::path> userConfigDir()
{
    return knownFolder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> userCacheDir()
{
    return knownFolder(FOLDERID_LocalAppData);
}

std::optional<fs::path> executablePath()
{
    std::wstring buf(MAX_PATH, L'\0');
    for (;;)
    {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return std::nullopt;
        if (n < buf.size())
        {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

#else

namespace
{

// An XDG variable counts only when it holds an absolute path; a relative one is ignored, as
// the base-directory rules ask.
std::optional<fs::path> xdgDir(const char* variable, const char* homeRelative)
{
    if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/')
        return fs::path(v);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return fs::path(home) / homeRelative;
    return std::nullopt;
}

} // namespace

std::optional<fs::path> userConfigDir()
{
    return xdgDir("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> userCacheDir()
{
    return xdgDir("XDG_CACHE_HOME", ".cache");
}

std::optional<fs::path> executablePath()
{
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty())
        return std::nullopt;
    return p;
}

#endif

#ifdef _WIN32
void* allocateLarge(std::size_t bytes)
{
    // VirtualAlloc aligns to 64 KiB; large pages there need a privilege users don't have.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freeLarge(void* p, std::size_t)
{
    if (p != nullptr)
        VirtualFree(p, 0, MEM_RELEASE);
}
#else
void* allocateLarge(std::size_t bytes)
{
    // Over-allocate by one chunk and cut the ends off to get the alignment.
    const std::size_t span = bytes + largeChunkBytes;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (start + largeChunkBytes - 1) & ~(std::uintptr_t{largeChunkBytes} - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    if (const std::size_t tail = start + span - (aligned + bytes); tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    auto* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, bytes, MADV_HUGEPAGE); // a hint: without huge pages it is ordinary memory
    return p;
}

void freeLarge(void* p, std::size_t bytes)
{
    if (p != nullptr)
        ::munmap(p, bytes);
}
#endif

fs::path tempDir()
{
    std::error_code ec;
    auto p = fs::temp_directory_path(ec);
    if (ec || p.empty())
    {
#ifdef _WIN32
        return fs::path("C:\\Windows\\Temp");
#else
        return fs::path("/tmp");
#endif
    }
    return p;
}

Result<void> createParentDir(const std::filesystem::path& file)
{
    if (!file.has_parent_path())
        return {};
    std::error_code ec;
    auto dir = file.parent_path();
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    if (ec)
        return failf("creating {}: {}", dir.string(), ec.message());
    return {};
}

} // namespace nemra::platform
