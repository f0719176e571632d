/*
 * Checks a JSON document against the limits of the app that will show it, gathering the breaches
 * as lines of text rather than stopping at the first. A Checker carries the shape, the expected
 * content flag and the growing list of problems. One recursive pass judges colours, icons, markup
 * and actions wherever they sit; a second step then looks at the structure the shape calls for,
 * down to items overlapping on the grid. Separately, the replace actions of a document can be
 * pulled out as pairs of flag and address, so that a test can follow them.
 */
#include "support/msx_check.h"

#include <array>
#include <optional>
#include <regex>
#include <set>

#include <fmt/format.h>

namespace nemra::test
{

using json = nlohmann::ordered_json;

namespace
{

// The transparent comparator std::less<> lets the sets be searched with a string_view, without
// building a string first.
const std::set<std::string, std::less<>> kAppColours = {"msx-red",       "msx-green",      "msx-yellow", "msx-blue",
                                                        "msx-white",     "msx-gray",       "msx-black",  "msx-white-soft",
                                                        "msx-gray-soft", "msx-black-soft", "msx-glass"};

// Icons the documents may draw; all are Material Icons names the app knows.
const std::set<std::string, std::less<>> kIcons = {"search",  "home",  "movie",      "tv",        "animation",
                                                   "refresh", "check", "play-arrow", "arrow-back"};

const std::set<std::string, std::less<>> kColourKeys = {"color", "badgeColor", "progressColor", "stampColor"};
// Strings under these keys are parsed for braces; a brace under another key, such as an address,
// passes unchecked.
const std::set<std::string, std::less<>> kTextKeys = {"label",    "title", "titleHeader", "titleFooter", "text",
                                                      "headline", "badge", "stamp",       "hint"};

// The whole string has to match, so "#fff" and "rgba(0,0,0,0.5)" pass while "#12345" fails, five
// digits being no CSS form.
bool isColour(std::string_view c)
{
    static const std::regex css(R"(#([0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})|(rgba?|hsla?)\([0-9.,% ]+\)|transparent)");
    return kAppColours.contains(c) || std::regex_match(std::string(c), css);
}

struct Checker
{
    MsxShape shape;
    // The flag that replace actions have to name. While it is empty each replace action is a
    // fault, because the pattern demands a flag of at least one character.
    std::string flag;
    std::vector<std::string> problems;

    void fault(std::string what) { problems.push_back(std::move(what)); }

    // "{ico:NAME}", "{ico:COLOR:NAME}", "{txt:COLOR:TEXT}", "{br}"; anything else in braces the
    // app would read as markup and change.
    void markup(std::string_view where, std::string_view text)
    {
        std::size_t pos = 0;
        while (pos < text.size())
        {
            std::size_t open = text.find_first_of("{}", pos);
            if (open == std::string_view::npos)
                return;
            // An unbalanced brace ends the scan, since nothing after it can be paired reliably; a
            // well-paired but unknown expression is reported and the scan goes on behind it.
            if (text[open] == '}')
                return fault(fmt::format("{}: stray '}}' in \"{}\"", where, text));
            // Pairs with the nearest closing brace, so markup can't nest: in "{txt:msx-red:{br}}"
            // the expression ends after "br" and the last brace is reported as stray.
            std::size_t close = text.find('}', open);
            if (close == std::string_view::npos)
                return fault(fmt::format("{}: unclosed '{{' in \"{}\"", where, text));
            std::string_view expr = text.substr(open + 1, close - open - 1);
            std::vector<std::string_view> parts;
            for (std::size_t p = 0;;)
            {
                std::size_t colon = expr.find(':', p);
                parts.push_back(expr.substr(p, colon == std::string_view::npos ? colon : colon - p));
                // Stopping at three parts lets the text itself hold colons:
                // "{txt:msx-white:12:30}" splits into "txt", "msx-white" and "12", which still
                // counts as three.
                if (colon == std::string_view::npos || parts.size() == 3)
                    break;
                p = colon + 1;
            }
            bool ok = false;
            if (parts.size() == 1)
                ok = parts[0] == "br";
            else if (parts[0] == "ico" && parts.size() == 2)
                ok = kIcons.contains(parts[1]);
            else if (parts[0] == "ico" && parts.size() == 3)
                ok = isColour(parts[1]) && kIcons.contains(parts[2]);
            else if (parts[0] == "txt" && parts.size() == 3)
                ok = isColour(parts[1]);
            if (!ok)
                fault(fmt::format("{}: not app markup {{{}}} in \"{}\"", where, expr, text));
            pos = close + 1;
        }
    }

    void action(std::string_view where, std::string_view a)
    {
        std::vector<std::string_view> parts;
        // Square brackets hold several actions separated by bars: "[back|reload:content]" becomes
        // two parts, each judged alone. Without brackets the whole string is one action, bars
        // included.
        if (a.starts_with('[') && a.ends_with(']'))
        {
            std::string_view inner = a.substr(1, a.size() - 2);
            for (std::size_t p = 0;;)
            {
                std::size_t bar = inner.find('|', p);
                parts.push_back(inner.substr(p, bar == std::string_view::npos ? bar : bar - p));
                if (bar == std::string_view::npos)
                    break;
                p = bar + 1;
            }
        }
        else
            parts.push_back(a);
        for (std::string_view part : parts)
        {
            if (part == "back" || part == "reload:content")
                continue;
            if (part.starts_with("replace:"))
            {
                static const std::regex form(R"(replace:content:([A-Za-z0-9_-]+):http://.+)");
                std::cmatch m;
                if (!std::regex_match(part.begin(), part.end(), m, form))
                    fault(fmt::format("{}: replace without a content flag: {}", where, part));
                else if (m[1].str() != flag)
                    fault(fmt::format("{}: replace flag '{}' but the content carries '{}'", where, m[1].str(), flag));
                continue;
            }
            if (!(part.starts_with("content:http://") || part.starts_with("panel:http://") ||
                  part.starts_with("video:http://")))
                fault(fmt::format("{}: unknown action {}", where, part));
        }
    }

    // Colours, markup, icons and actions anywhere in v.
    void walk(std::string_view where, const json& v)
    {
        // The path grows with the depth, so a message can point at its place, for example
        // ".pages[0].items[2].action".
        if (v.is_array())
        {
            for (std::size_t i = 0; i < v.size(); ++i)
                walk(fmt::format("{}[{}]", where, i), v[i]);
            return;
        }
        if (!v.is_object())
            return;
        for (const auto& [key, value] : v.items())
        {
            std::string at = fmt::format("{}.{}", where, key);
            // A colour or an icon has to be a string, so a number or null is a fault here, whereas
            // a text or an action of another type is only walked into.
            if (kColourKeys.contains(key) && !(value.is_string() && isColour(value.get<std::string>())))
                fault(fmt::format("{}: not a colour: {}", at, value.dump()));
            if (kTextKeys.contains(key) && value.is_string())
                markup(at, value.get<std::string>());
            if (key == "icon" && !(value.is_string() && kIcons.contains(value.get<std::string>())))
                fault(fmt::format("{}: unknown icon {}", at, value.dump()));
            if (key == "action" && value.is_string())
                action(at, value.get<std::string>());
            // Runs for scalars too, where the call returns at once.
            walk(at, value);
        }
    }

    struct Box
    {
        // Grid cells counted from zero at the top left corner; w and h are sizes, not end
        // positions.
        int x, y, w, h;
    };

    std::optional<Box> layout(std::string_view where, const json& value, int columns)
    {
        static const std::regex form(R"((\d+),(\d+),(\d+),(\d+))");
        std::smatch m;
        // A value that isn't a string turns into an empty one, which fails the pattern and is
        // reported as a bad layout.
        std::string s = value.is_string() ? value.get<std::string>() : "";
        if (!std::regex_match(s, m, form))
        {
            fault(fmt::format("{}: bad layout {}", where, value.dump()));
            return std::nullopt;
        }
        Box b{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
        // The pattern admits digits only, so x and y can't be negative and just the far edges need
        // checking. "8,0,4,2" fits twelve columns, as 8 + 4 = 12, but is a fault on a panel of
        // eight.
        if (b.w < 1 || b.h < 1 || b.x + b.w > columns || b.y + b.h > 6)
        {
            fault(fmt::format("{}: layout {} outside the {}x6 grid", where, s, columns));
            return std::nullopt;
        }
        return b;
    }

    // The item's own type wins over the template's; with neither it counts as "default", which is
    // selectable.
    static std::string typeOf(const json& item, const json& templ)
    {
        if (item.contains("type"))
            return item["type"].get<std::string>();
        if (templ.is_object() && templ.contains("type"))
            return templ["type"].get<std::string>();
        return "default";
    }

    // Checks one list of items. With placed set, the layouts are real positions and must not
    // overlap; otherwise only their form and bounds are checked, since items sharing the
    // template's layout would all collide.
    void items(std::string_view where, const json& list, const json& templ, int columns, bool placed)
    {
        if (!list.is_array())
            return fault(fmt::format("{}: no item list", where));
        if (list.size() > 256)
            fault(fmt::format("{}: {} items, the app shows 256", where, list.size()));
        bool selectable = false;
        // Cells are stored row by row, twelve to a row even for a panel of eight columns: x = 8, y
        // = 1 is cell 20. layout() has already bounded the box, so the highest index is 5 * 12 +
        // 11 = 71.
        std::vector<std::array<bool, 12 * 6>> grid(1);
        grid[0].fill(false);
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            const json& item = list[i];
            std::string at = fmt::format("{}[{}]", where, i);
            std::string type = typeOf(item, templ);
            // A list that is empty or holds nothing but "space" items leaves this false and is
            // reported at the end.
            if (type != "space")
                selectable = true;
            // A template's colour is meant for the tiles; a button's own colour is a mark the
            // viewer never sees.
            if (type == "button" && item.contains("color"))
                fault(fmt::format("{}: colour on a button, which the app ignores", at));
            // The item's own layout comes first, then the template's; the template may be null,
            // hence the is_object() test before looking inside.
            const json* l = item.contains("layout")                         ? &item["layout"]
                            : templ.is_object() && templ.contains("layout") ? &templ["layout"]
                                                                            : nullptr;
            if (!l)
            {
                fault(fmt::format("{}: no layout", at));
                continue;
            }
            auto box = layout(at, *l, columns);
            if (!box || !placed)
                continue;
            for (int y = box->y; y < box->y + box->h; ++y)
            {
                for (int x = box->x; x < box->x + box->w; ++x)
                {
                    // Reported per shared cell, so two items overlapping on a 2x2 area give four
                    // faults.
                    if (grid[0][y * 12 + x])
                        fault(fmt::format("{}: overlaps another item at {},{}", at, x, y));
                    grid[0][y * 12 + x] = true;
                }
            }
        }
        if (!selectable)
            fault(fmt::format("{}: nothing to select, the app refuses such a page", where));
    }

    void content(const json& doc)
    {
        const int columns = shape == MsxShape::Panel ? 8 : 12;
        std::string type = doc.value("type", "");
        // An input reply needs no type; it is held to having a template and items instead.
        if (shape != MsxShape::Input && type != "pages" && type != "list")
            fault(fmt::format("type '{}' is neither pages nor list", type));
        json templ = doc.contains("template") ? doc["template"] : json();
        if (doc.contains("template") && doc.contains("items"))
        {
            // Placed by the app: only the template's width and height count.
            items("items", doc["items"], templ, columns, false);
            return;
        }
        if (shape == MsxShape::Input)
            return fault("an input reply needs template and items");
        // contains() comes first because operator[] on a const document must not be given a
        // missing key. A document without pages yields null, which is reported below.
        const json& pages = doc.contains("pages") ? doc["pages"] : json();
        if (!pages.is_array() || pages.empty())
            return fault("no pages");
        // A type that is neither of the two, already reported above, falls under the lower limit.
        std::size_t most = type == "list" ? 1024 : 56;
        if (pages.size() > most)
            fault(fmt::format("{} pages, the app shows {}", pages.size(), most));
        // A page without items passes null on, which items() reports as having no item list.
        for (std::size_t p = 0; p < pages.size(); ++p)
            items(fmt::format("pages[{}].items", p), pages[p].contains("items") ? pages[p]["items"] : json(), templ, columns,
                  true);
    }
};

} // namespace

std::vector<std::string> msxProblems(const json& doc, MsxShape shape, std::string_view hostFlag)
{
    Checker c{.shape = shape, .flag = std::string(hostFlag), .problems = {}};
    // Returns before the checks below, because value() throws on anything but an object.
    if (!doc.is_object())
        return {"not an object"};
    // The caller's flag takes precedence; only a Content document may supply its own. A panel or
    // an input reply checked without one therefore can't hold a replace action.
    if (c.flag.empty() && shape == MsxShape::Content && doc.contains("flag"))
        c.flag = doc["flag"].get<std::string>();
    c.walk("", doc);
    switch (shape)
    {
    case MsxShape::Start:
        for (const char* key : {"name", "version", "parameter"})
        {
            if (!doc.contains(key) || !doc[key].is_string())
                c.fault(fmt::format("start without \"{}\"", key));
        }
        // A missing parameter is reported twice, once by the loop and once here, as the empty
        // default names no menu either.
        if (!doc.value("parameter", "").starts_with("menu:http://"))
            c.fault("the parameter names no menu");
        break;
    case MsxShape::Menu:
        if (!doc.contains("menu") || !doc["menu"].is_array() || doc["menu"].empty())
            c.fault("no menu entries");
        else
        {
            for (const json& e : doc["menu"])
            {
                // An entry without data reads as an empty string and is a fault.
                std::string data = e.value("data", "");
                if (!(data.starts_with("http://") || data.starts_with("request:interaction:http://")))
                    c.fault(fmt::format("menu data {} is neither an address nor a request", data));
            }
        }
        break;
    default:
        c.content(doc);
    }
    return c.problems;
}

std::vector<std::pair<std::string, std::string>> replaceTargets(const json& doc)
{
    std::vector<std::pair<std::string, std::string>> out;
    static const std::regex form(R"(replace:content:([A-Za-z0-9_-]+):(http://[^|\]]+))");
    // The lambda receives itself as an argument because it has no name to recurse by.
    auto visit = [&](auto&& self, const json& v) -> void
    {
        if (v.is_array())
        {
            for (const json& e : v)
                self(self, e);
        }
        else if (v.is_object())
        {
            for (const auto& [key, value] : v.items())
            {
                if (key == "action" && value.is_string())
                {
                    // Needs to be a named string: the regex iterators point into it for as long as
                    // the loop runs.
                    std::string a = value.template get<std::string>();
                    for (std::sregex_iterator it(a.begin(), a.end(), form), end; it != end; ++it)
                        out.emplace_back((*it)[1].str(), (*it)[2].str());
                }
                self(self, value);
            }
        }
    };
    visit(visit, doc);
    return out;
}

} // namespace nemra::test
