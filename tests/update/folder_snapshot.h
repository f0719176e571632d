#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace nemra::test
{

// Everything under root: relative path → file content, "<folder>" for folders and "<link>"
// for links; two equal snapshots mean nothing under root changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

} // namespace nemra::test
