// Catalog updates as the update site serves them: gzip, then a snapshot, delta or index.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/json.h"
#include "check.h"

using namespace nemra::catalog;
using nemra::fuzz::require;

namespace
{

void decodeAll(std::string_view text)
{
    if (auto s = decodeSnapshot(text))
    {
        // Titles go out in the short-key form and come back in through the same reader (the
        // snapshot tool writes what the endpoints send): both ends must agree on every field.
        nlohmann::ordered_json doc;
        doc["version"] = s->version;
        doc["titles"] = toJSON(s->titles);
        auto shelves = nlohmann::ordered_json::array();
        for (const Shelf& shelf : s->shelves)
            shelves.push_back(toJSON(shelf));
        doc["shelves"] = std::move(shelves);
        auto back = decodeSnapshot(doc.dump());
        require(back.has_value(), "a written snapshot does not read");
        require(back->version == s->version && back->titles == s->titles && back->shelves == s->shelves,
                "a written snapshot reads back differently");
    }
    (void)decodeDelta(text);
    (void)decodeIndex(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto inflated = gunzip(input))
        decodeAll(*inflated);
    else
        decodeAll(input);
    return 0;
}
