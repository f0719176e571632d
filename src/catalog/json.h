#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/types.h"
#include "core/error.h"

namespace nemra::catalog
{

// Decoding follows one rule for every document: unknown keys are ignored, a missing key or a
// null leaves the zero value, and a value of the wrong type is an error.
Result<Snapshot> decodeSnapshot(std::string_view json);
Result<Delta> decodeDelta(std::string_view json);
Result<UpdateIndex> decodeIndex(std::string_view json);

// Inflates a gzip stream; a bad header, corrupt data or a truncated stream is an error.
Result<std::string> gunzip(std::string_view data);

// The short-key forms. Empty strings, zeros and empty lists are left out, except id, k and t.
nlohmann::ordered_json toJSON(const Title& t);
nlohmann::ordered_json toJSON(const Shelf& s);
nlohmann::ordered_json toJSON(const ShelfView& s);
nlohmann::ordered_json toJSON(const std::vector<Title>& titles);

} // namespace nemra::catalog
