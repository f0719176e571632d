/*
 * Checks the text helpers with tables of inputs and expected results: percent-encoding and its
 * reverse, query parsing, UTF-8 decoding, lower-casing, character classes and trimming. Much of
 * the data sits at edges, such as malformed bytes, neighbours of a valid range and characters
 * outside ASCII. Malformed input has a defined result throughout: unescape gives no value,
 * decoding substitutes U+FFFD, and trimming leaves the bytes as they are.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"

namespace text = nemra::text;

namespace
{

struct EscapeCase
{
    // Raw bytes, not necessarily valid UTF-8; the two fields below hold their escaped forms for a
    // path segment and for a query value.
    std::string in;
    std::string path;
    std::string query;
};

} // namespace

TEST(TextEscape, PathAndQueryTable)
{
    // The two forms differ for a blank, which is %20 in a path and + in a query, and for $&+:=@,
    // which a path keeps and a query escapes. A slash is escaped in both, so a value stays one
    // path segment. The last row gives its length because a plain literal would end at the zero
    // byte.
    const std::vector<EscapeCase> cases = {
        {"Ёлки 2/3", "%D0%81%D0%BB%D0%BA%D0%B8%202%2F3", "%D0%81%D0%BB%D0%BA%D0%B8+2%2F3"},
        {"abcXYZ019-._~", "abcXYZ019-._~", "abcXYZ019-._~"},
        {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
        {";,?#%", "%3B%2C%3F%23%25", "%3B%2C%3F%23%25"},
        {"!*'()[]", "%21%2A%27%28%29%5B%5D", "%21%2A%27%28%29%5B%5D"},
        {"a b", "a%20b", "a+b"},
        {"", "", ""},
        {std::string("\x00\xff", 2), "%00%FF", "%00%FF"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(text::pathEscape(c.in), c.path) << c.in;
        EXPECT_EQ(text::queryEscape(c.in), c.query) << c.in;
        // The flag says whether + decodes to a blank. The path form of "$&+:=@" holds a bare plus
        // and must get it back, so it is decoded with false.
        EXPECT_EQ(text::unescape(c.path, false), c.in) << c.path;
        EXPECT_EQ(text::unescape(c.query, true), c.in) << c.query;
    }
}

TEST(TextEscape, UnescapeRules)
{
    EXPECT_EQ(text::unescape("a+b", false), "a+b");
    EXPECT_EQ(text::unescape("a+b", true), "a b");
    // Lower-case hex digits are accepted, although the encoder writes upper-case ones.
    EXPECT_EQ(text::unescape("%d0%81", false), "Ё");
    // One bad escape rejects the whole string: "abc%" gives no value, not "abc". In "%%41" the
    // first percent sign is followed by "%4", which is not a hex pair.
    for (const char* bad : {"%", "%4", "%zz", "abc%", "%%41", "%4g"})
        EXPECT_FALSE(text::unescape(bad, true)) << bad;
}

TEST(TextEscape, FormEncodeKeepsOrder)
{
    // Pairs keep the order given, with no sorting by key, and a pair with empty name and value
    // still writes its "=".
    EXPECT_EQ(text::formEncode({{"nm", "матрица 1999"}, {"a", "x&y=z"}, {"", ""}}),
              "nm=%D0%BC%D0%B0%D1%82%D1%80%D0%B8%D1%86%D0%B0+1999&a=x%26y%3Dz&=");
    EXPECT_EQ(text::formEncode({}), "");
}

TEST(TextEscape, ParseQuery)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The empty piece between the two ampersands is skipped, while "flag" without "=" becomes a
    // name with an empty value. Each piece splits at its first "=", so x=a=b gives the value
    // "a=b".
    EXPECT_EQ(text::parseQuery("q=%D0%81+1&kind=tv&&flag&e=&=v&x=a=b"),
              (Pairs{{"q", "Ё 1"}, {"kind", "tv"}, {"flag", ""}, {"e", ""}, {"", "v"}, {"x", "a=b"}}));
    // A value that can't be unescaped is kept as written, and the pairs after it are still read.
    EXPECT_EQ(text::parseQuery("bad=%zz&ok=1"), (Pairs{{"bad", "%zz"}, {"ok", "1"}}));
    EXPECT_TRUE(text::parseQuery("").empty());
}

TEST(TextUtf8, DecodeWalk)
{
    struct Case
    {
        std::string in;
        std::u32string out;
    };
    const std::vector<Case> cases = {
        {"aЁ€😀", U"aЁ€😀"},
        {"\xff", U"\uFFFD"},
        {"a\x80z", U"a\uFFFDz"},
        // A truncated sequence gives one replacement per byte, and the walk resumes at the next byte.
        {"\xD0", U"\uFFFD"},
        {"\xE2\x82", U"\uFFFD\uFFFD"},
        {"\xE2\x82z", U"\uFFFD\uFFFDz"},
        // Overlong forms, surrogates and values past U+10FFFF.
        {"\xC0\xAF", U"\uFFFD\uFFFD"},
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {std::string("\0x", 2), std::u32string(U"\0x", 2)},
    };
    // PrintToString escapes the malformed bytes, so a failure message stays readable.
    for (const auto& c : cases)
        EXPECT_EQ(text::toUtf32(c.in), c.out) << testing::PrintToString(c.in);

    EXPECT_EQ(text::toUtf8(U"aЁ€😀"), "aЁ€😀");
    // Code points that UTF-8 can't carry are written as U+FFFD.
    EXPECT_EQ(text::toUtf8(std::u32string{char32_t(0xD800), char32_t(0x110000)}), "\uFFFD\uFFFD");

    std::string s = "Ё";
    std::size_t pos = 0;
    // The position is moved past the bytes read: Ё takes two in UTF-8, so 0 becomes 2.
    EXPECT_EQ(text::nextCodePoint(s, pos), U'Ё');
    EXPECT_EQ(pos, 2u);
}

TEST(TextCase, LowerTable)
{
    struct Case
    {
        char32_t upper;
        char32_t lower;
    };
    // Not one fixed offset: × sits among the Latin-1 capitals and must stay, Ÿ maps down to
    // U+00FF, and Ǆ and its title-case form ǅ share one lower-case letter. Characters without a
    // lower-case form, and the value past U+10FFFF, come back unchanged.
    const std::vector<Case> cases = {
        {U'A', U'a'},
        {U'Z', U'z'},
        {U'a', U'a'},
        {U'1', U'1'},
        {U'À', U'à'},
        {U'Þ', U'þ'},
        {U'×', U'×'},
        {U'ß', U'ß'},
        {U'Ā', U'ā'},
        {U'ā', U'ā'},
        {U'Ł', U'ł'},
        {U'Ÿ', U'ÿ'},
        {U'Ž', U'ž'},
        {U'İ', U'i'},
        {U'Σ', U'σ'},
        {U'Ά', U'ά'},
        {U'Ω', U'ω'},
        {U'Ё', U'ё'},
        {U'Ѐ', U'ѐ'},
        {U'Џ', U'џ'},
        {U'А', U'а'},
        {U'Я', U'я'},
        {U'ё', U'ё'},
        {U'Ѣ', U'ѣ'},
        {U'Ґ', U'ґ'},
        {U'Ӂ', U'ӂ'},
        {U'Ӏ', U'ӏ'},
        {U'Ԁ', U'ԁ'},
        {U'Ա', U'ա'},
        {U'Ⴀ', U'ⴀ'},
        {U'Ა', U'ა'},
        {U'Ａ', U'ａ'},
        {U'Ｚ', U'ｚ'},
        {U'ア', U'ア'},
        {U'𐐀', U'𐐨'},
        {U'Ǆ', U'ǆ'},
        {U'ǅ', U'ǆ'},
        {U'K', U'k'}, // Kelvin sign
        {char32_t(0x110000), char32_t(0x110000)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(text::toLower(c.upper)), static_cast<std::uint32_t>(c.lower))
            << std::hex << static_cast<std::uint32_t>(c.upper);

    EXPECT_EQ(text::toLower("ЁЛКИ 2 / WALL·E ΣΟΦΙΑ"), "ёлки 2 / wall·e σοφια");
    // Lower-casing decodes first, so a malformed byte turns into the three bytes of U+FFFD and the
    // result can be longer than the input, here five bytes from three.
    EXPECT_EQ(text::toLower("A\xffZ"), "a\uFFFDz");
}

TEST(TextClass, LettersAndDigits)
{
    for (char32_t c :
         {U'a', U'Z', U'é', U'ß', U'Ё', U'я', U'Ω', U'ա', U'ა', U'日', U'本', U'あ', U'ア', U'한', U'ª', U'ˆ', U'Ａ'})
        EXPECT_TRUE(text::isLetter(c)) << std::hex << static_cast<std::uint32_t>(c);
    // The combining accent U+0301 is not a letter, so an accented letter written as two code
    // points is a letter followed by a non-letter.
    for (char32_t c : {U'0', U'9', U' ', U'-', U'·', U'×', U'€', U'\u0301', U'!', U'_', U'²', U'😀', char32_t(0xFFFD)})
        EXPECT_FALSE(text::isLetter(c)) << std::hex << static_cast<std::uint32_t>(c);

    for (char32_t c : {U'0', U'9', U'٣', U'۵', U'५', U'০', U'๙', U'０', U'９'})
        EXPECT_TRUE(text::isDigit(c)) << std::hex << static_cast<std::uint32_t>(c);
    // The slash and the colon are the ASCII neighbours of 0 and 9. The others have a numeric
    // meaning but are not decimal digits.
    for (char32_t c : {U'a', U'/', U':', U'²', U'½', U'Ⅻ', U'①', U'一'})
        EXPECT_FALSE(text::isDigit(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TextSpace, Trim)
{
    // Unicode blanks such as U+00A0 and U+3000 are trimmed as whole characters, and blanks inside
    // the text stay. A stray \x80 or \xff is not a blank, so it stops the trimming and is kept
    // byte for byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  abc\t\n", "abc"},
        {"\u00A0\u3000Ёлки\u2009", "Ёлки"},
        {"a b", "a b"},
        {" \r\n ", ""},
        {"", ""},
        {"\xff ", "\xff"},
        {" \x80", "\x80"},
        {" x\u00A0\u00A0", "x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(text::trimSpace(in), out) << testing::PrintToString(in);
}
