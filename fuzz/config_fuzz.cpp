// config.toml as a user may leave it: whatever reads must write back to the same settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "config/config.h"
#include "config/toml_writer.h"

using nemra::fuzz::require;
namespace config = nemra::config;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cfg = config::fromToml(text, "config.toml");
    if (!cfg)
    {
        require(!cfg.error().message.empty(), "an error without a message");
        return 0;
    }
    // The service rewrites the file on migration: the rewrite must hold exactly what was read.
    const std::string written = config::toToml(*cfg);
    auto again = config::fromToml(written, "config.toml");
    require(again.has_value(), "the writer produced a file the reader refuses");
    require(*again == *cfg, "the written file reads back differently");
    return 0;
}
