/*
 * Puts Windows and POSIX systems behind one set of functions for user directories, large memory
 * blocks, files and starting programs. The preprocessor picks one body per function, so callers
 * need no platform checks of their own. The functions share no state and need no order of calls,
 * except that a block from allocateLarge goes back to freeLarge with the size it was requested
 * with.
 */
#include "core/platform.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>
#else
#include <csignal>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include <fmt/format.h>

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
    // The caller has to free the buffer even when the call failed; null is accepted. The path has
    // been copied by now.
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
        // A buffer that is too short yields a return value equal to its size, so only a smaller
        // one means the path fitted. Otherwise the size doubles, from 260 to 520 and so on.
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
    // Reached when the variable is unset, empty or relative: HOME=/home/u with ".config" gives
    // /home/u/.config.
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
    // With the error_code overload, a system without this link gives nullopt instead of an
    // exception.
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
    // MEM_RELEASE demands a size of zero and frees the whole reservation, which is why the size
    // parameter goes unused.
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
    // Rounds up to a multiple of largeChunkBytes; the mask works only for a power of two. With a
    // chunk of 0x200000, a start of 0x7f0000123000 gives 0x7f0000200000.
    const auto aligned = (start + largeChunkBytes - 1) & ~(std::uintptr_t{largeChunkBytes} - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    // In that example 0xdd000 bytes go at the front and 0x123000 here, together the extra chunk.
    // What stays mapped is exactly bytes long. munmap wants a page-aligned address, so bytes must
    // be a multiple of the page size.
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

namespace
{

#ifdef _WIN32
constexpr std::string_view kExecutableSuffix = ".exe";
constexpr std::string_view kSystem = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kExecutableSuffix = "";
constexpr std::string_view kSystem = "darwin";
#else
constexpr std::string_view kExecutableSuffix = "";
constexpr std::string_view kSystem = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kMachine = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kMachine = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view kMachine = "386";
#else
constexpr std::string_view kMachine = "unknown";
#endif

} // namespace

std::FILE* openFile(const fs::path& path, const char* mode)
{
#ifdef _WIN32
    // Mode letters are ASCII, so widening them one by one is enough.
    std::wstring wideMode;
    for (const char* c = mode; *c != '\0'; ++c)
        wideMode.push_back(static_cast<wchar_t>(*c));
    return ::_wfopen(path.c_str(), wideMode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::string programFileName()
{
    return fmt::format("nemra{}", kExecutableSuffix);
}

std::string shippedPlayerFileName()
{
    return fmt::format("mpv/mpv{}", kExecutableSuffix);
}

std::string releaseTarget()
{
    // A Linux build for x86-64 gives "linux-amd64".
    return fmt::format("{}-{}", kSystem, kMachine);
}

#ifdef _WIN32

namespace
{

// One argument as CommandLineToArgvW reads it back: quoted when it holds blanks or quotes,
// backslashes doubled only where they precede a quote.
std::wstring quoteArgument(const std::wstring& arg)
{
    // An empty argument needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it)
    {
        std::size_t slashes = 0;
        while (it != arg.end() && *it == L'\\')
        {
            ++it;
            ++slashes;
        }
        if (it == arg.end())
        {
            // The run ends at the closing quote, so it is doubled: one trailing backslash becomes
            // two and reads back as one, leaving that quote unescaped.
            out.append(slashes * 2, L'\\');
            break;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3: a pair that reads back as one, and
        // one that escapes the quote.
        if (*it == L'"')
            out.append(slashes * 2 + 1, L'\\');
        else
            out.append(slashes, L'\\');
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

} // namespace

Result<void> startDetached(const fs::path& program, const std::vector<std::string>& args)
{
    // CreateProcessW may write into its command line, so it gets a mutable string.
    std::wstring line = quoteArgument(program.wstring());
    for (const auto& a : args)
        line += L" " + quoteArgument(fs::path(a).wstring());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No inherited handles: the new program must not hold this one's listening socket.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si,
                        &pi))
        return failf("starting {}: {}", program.string(), std::system_category().message(static_cast<int>(GetLastError())));
    // Closing the handles does not end the program; kept open, they would hold its process object
    // after it exits.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

#else

Result<void> startDetached(const fs::path& program, const std::vector<std::string>& args)
{
    // posix_spawn takes pointers to mutable characters, so the arguments are copied. The copies
    // must be complete before argv is filled, since a growing vector would move them.
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors opened without close-on-exec (the service's listening socket among them)
    // would otherwise keep the old program's port bound in the new one.
#ifdef __GLIBC__
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // Blocked and ignored signals survive an exec, so the new program is started with none blocked
    // and default handling.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A session of its own: the end of this process's session or terminal does not end it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    // Returns the error number instead of setting errno, hence the message made from rc.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return failf("starting {}: {}", program.string(), std::generic_category().message(rc));
    // Collects its exit status should it end while this process still runs.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

#endif

fs::path tempDir()
{
    // Errors are reported here instead of thrown, for instance when TMPDIR names no directory, and
    // the fixed path takes over.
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
    // A bare file name has no parent, so there is nothing to create.
    if (!file.has_parent_path())
        return {};
    std::error_code ec;
    auto dir = file.parent_path();
    // Returns true only when it made the directory, so an existing one keeps its permissions. The
    // explicit 0755 overrides the umask, for the last directory only.
    if (std::filesystem::create_directories(dir, ec))
        std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    if (ec)
        return failf("creating {}: {}", dir.string(), ec.message());
    return {};
}

} // namespace nemra::platform
