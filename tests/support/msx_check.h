#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nemra::test
{

// How a document reaches the TV app: what it is checked as.
enum class MsxShape
{
    Start,   // the start object
    Menu,    // the menu root
    Content, // a content root shown as a page
    Panel,   // a content root shown as a panel over a page (eight columns)
    Input,   // a reply to the text-input page
};

// Everything in doc the TV app would refuse, misread or drop, one line per fault; empty when
// the app takes it as meant. hostFlag is the flag of the content the document replaces with
// "replace:content:" (for a page: its own "flag" when hostFlag is empty; for a panel: the
// page under it).
std::vector<std::string> msxProblems(const nlohmann::ordered_json& doc, MsxShape shape, std::string_view hostFlag = {});

// The "replace:content:{flag}:{url}" parts of every action in doc, as (flag, url).
std::vector<std::pair<std::string, std::string>> replaceTargets(const nlohmann::ordered_json& doc);

} // namespace nemra::test
