#include "catalog/damage.h"

#include <chrono>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "core/log.h"
#include "core/sqlite.h"

namespace nemra::catalog
{
namespace
{

namespace fs = std::filesystem;

std::string utcStamp()
{
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return stamp;
}

fs::path withSuffix(const fs::path& p, std::string_view suffix)
{
    return fs::path(p.string() + std::string(suffix));
}

// A name next to path that nothing holds yet; two damages within a second get a counter.
fs::path asideName(const fs::path& path)
{
    const std::string base = path.string() + ".damaged-" + utcStamp();
    fs::path candidate(base);
    std::error_code ec;
    for (int n = 1; fs::exists(candidate, ec) || fs::exists(withSuffix(candidate, "-wal"), ec); ++n)
        candidate = fs::path(fmt::format("{}-{}", base, n));
    return candidate;
}

} // namespace

Result<void> setAsideIfDamaged(const fs::path& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        return {};
    auto checkup = sqlite::quickCheck(path);
    if (!checkup)
        return fail(checkup.error());
    if (!checkup->damaged)
        return {};

    const fs::path aside = asideName(path);
    // The log and the shared-memory index belong to the damaged file: a fresh database must not
    // replay the old log, and whoever looks at the evidence needs all three.
    for (std::string_view suffix : {"-wal", "-shm", ""})
    {
        const fs::path from = withSuffix(path, suffix);
        if (suffix.empty() || fs::exists(from, ec))
        {
            fs::rename(from, withSuffix(aside, suffix), ec);
            if (ec)
                return failf("moving the damaged catalog {} aside: {}", from.string(), ec.message());
        }
    }
    log::warn("catalog database is damaged; moved aside, laying out the built-in catalog afresh",
              {{"path", path.string()}, {"moved_to", aside.string()}, {"err", checkup->detail}});
    return {};
}

} // namespace nemra::catalog
