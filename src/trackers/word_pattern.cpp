/*
 * Wraps alternatives in whole-word conditions and holds the compiled result. Every way of building
 * a WordPattern first produces the full text with wordPatternText and then meets in the private
 * constructor.
 */
#include "trackers/word_pattern.h"

#include <re2/re2.h>

namespace nemra::trackers
{

namespace
{

std::string joinAlternatives(std::span<const std::string_view> alternatives)
{
    std::string out;
    for (std::size_t i = 0; i < alternatives.size(); ++i)
    {
        if (i > 0)
            out += '|';
        out += alternatives[i];
    }
    return out;
}

re2::RE2::Options quietOptions()
{
    re2::RE2::Options o;
    o.set_log_errors(false);
    return o;
}

} // namespace

std::string wordPatternText(std::string_view alternatives)
{
    // The inner group keeps each "|" between the two conditions; without it the first would bind
    // only to the first alternative and the second to the last.
    std::string out = R"((?i)(?:^|[^\pL\pN])(?:)";
    out += alternatives;
    out += R"()(?:$|[^\pL\pN]))";
    return out;
}

std::string wordPatternText(std::span<const std::string_view> alternatives)
{
    return wordPatternText(joinAlternatives(alternatives));
}

// FullText marks text that is already wrapped, so it is not wrapped twice. text_ is declared
// before re_ and is therefore ready when re_ compiles it.
WordPattern::WordPattern(FullText full)
    : text_(std::move(full.text))
    , re_(std::make_unique<re2::RE2>(text_, quietOptions()))
{
}

WordPattern::WordPattern(std::string_view alternatives)
    : WordPattern(FullText{wordPatternText(alternatives)})
{
}

WordPattern WordPattern::anyOf(std::span<const std::string_view> alternatives)
{
    return WordPattern(FullText{wordPatternText(alternatives)});
}

WordPattern WordPattern::literal(std::string_view word)
{
    return WordPattern(FullText{wordPatternText(re2::RE2::QuoteMeta(word))});
}

// Defaulted here, where RE2 is a complete type, as destroying the unique_ptr requires.
WordPattern::WordPattern(WordPattern&&) noexcept = default;
WordPattern& WordPattern::operator=(WordPattern&&) noexcept = default;
WordPattern::~WordPattern() = default;

bool WordPattern::ok() const
{
    // re_ is null after a move, so a moved-from pattern reports false and matches nothing.
    return re_ && re_->ok();
}

std::string WordPattern::error() const
{
    return re_ ? re_->error() : std::string("moved-from pattern");
}

bool WordPattern::matches(std::string_view text) const
{
    if (!ok())
        return false;
    return re_->Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

} // namespace nemra::trackers
