#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace re2
{
class RE2;
}

namespace nemra::trackers
{

// The regular-expression text that matches any of the RE2 alternatives only as a whole word:
// case-insensitive, preceded by the start or a character that is neither letter nor number,
// followed by the end or such a character. \b is no use here because RE2 treats every
// Cyrillic letter as a word boundary.
std::string wordPatternText(std::string_view alternatives);
// As above with the alternatives joined by "|".
std::string wordPatternText(std::span<const std::string_view> alternatives);

// A compiled word pattern. Movable, immutable after construction and safe to share between
// threads.
class WordPattern
{
public:
    // alternatives is RE2 syntax, for example "музык\pL*|аудио\pL*|mp3".
    explicit WordPattern(std::string_view alternatives);
    // One alternative per element, each in RE2 syntax.
    static WordPattern anyOf(std::span<const std::string_view> alternatives);
    // Matches the text literally: every metacharacter of word is escaped.
    static WordPattern literal(std::string_view word);

    WordPattern(WordPattern&&) noexcept;
    WordPattern& operator=(WordPattern&&) noexcept;
    ~WordPattern();

    // False when the alternatives were not valid RE2 syntax; such a pattern matches nothing.
    [[nodiscard]] bool ok() const;
    [[nodiscard]] std::string error() const;
    [[nodiscard]] const std::string& pattern() const { return text_; }
    [[nodiscard]] const re2::RE2& regex() const { return *re_; }

    // True when the pattern occurs anywhere in text.
    [[nodiscard]] bool matches(std::string_view text) const;

private:
    struct FullText
    {
        std::string text;
    };
    explicit WordPattern(FullText full);

    std::string text_;
    std::unique_ptr<re2::RE2> re_;
};

} // namespace nemra::trackers
