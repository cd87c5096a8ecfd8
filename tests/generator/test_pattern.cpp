// The pattern wrapper: C-locale classes, no exceptions, the literal path.
#include "generator/pattern.h"

#include <gtest/gtest.h>

using generator::Pattern;

TEST(Pattern, ClassesActOnBytesAsInTheCLocale)
{
    struct Case {
        const char* pattern;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {"[[:blank:]]", " ", true},
        {"[[:blank:]]", "\t", true},
        {"[[:blank:]]", "\v", false},  // Boost alone would count the vertical tab
        {"[^[:blank:]]", "\v", true},
        {"[[:space:]]", "\v", true},
        {"[[:space:]]", "\f", true},
        {"[[:space:]]", "\xa0", false},
        {"[[:space:]]", "\x85", false},
        {"[a-z]", "\xe9", false},
        {"([:blank:])", "k", true},  // outside brackets: a set of letters and the colon
        {"([:blank:])", " ", false},
        {"([:space:])", ":", true},
        {".", std::string(1, '\0'), true},
        {".", "\n", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pattern(c.pattern).found_in(c.text), c.found) << c.pattern << " on byte " << int(static_cast<unsigned char>(c.text[0]));
    }
}

TEST(Pattern, BadPatternsAndRunawaySearchesAreNoMatch)
{
    for (const char* bad : {"(", "[", "a{2,1}", "\\", "*x", "(?<", "[[:nope:]]"}) {
        Pattern p(bad);
        EXPECT_FALSE(p.valid()) << bad;
        EXPECT_FALSE(p.found_in(std::string("anything ( [ \\ *x"))) << bad;
    }
    // Catastrophic backtracking: Boost gives up, which counts as no match.
    const Pattern runaway("(a*)*(b*)*(c*)*d");
    EXPECT_FALSE(runaway.found_in(std::string(5000, 'a') + std::string(5000, 'b')));
}

TEST(Pattern, LiteralTextsAreSubstringSearchesWithTheSameResult)
{
    const Pattern key(" var_t:file");
    EXPECT_TRUE(key.literal());
    std::size_t pos = 0, len = 0;
    ASSERT_TRUE(key.search("allow $1 var_t:filesystem", 0, &pos, &len));
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(len, 11u);
    EXPECT_FALSE(key.found_in("allow $1,var_t:file"));
    // A dot makes it a pattern again: it matches any character.
    const Pattern dotted(" s0-s0:c0.c1023");
    EXPECT_FALSE(dotted.literal());
    EXPECT_TRUE(dotted.found_in("x s0-s0:c0xc1023"));
    // Searching from a position.
    ASSERT_TRUE(Pattern("ab").search("ab ab", 1, &pos, &len));
    EXPECT_EQ(pos, 3u);
    ASSERT_TRUE(Pattern("a.").search("ab ab", 1, &pos, &len));
    EXPECT_EQ(pos, 3u);
    EXPECT_FALSE(Pattern("x").search("ab", 3, &pos, &len));
}

TEST(Pattern, FindTextOnEmptyAndShortTexts)
{
    using generator::find_text;
    constexpr auto npos = std::string_view::npos;
    EXPECT_EQ(find_text(std::string_view(), "denied"), npos);  // no data pointer at all
    EXPECT_EQ(find_text(std::string_view(), ""), 0u);
    EXPECT_EQ(find_text("den", "denied"), npos);
    EXPECT_EQ(find_text("x denied", "denied", 2), 2u);
    EXPECT_EQ(find_text("x denied", "denied", 3), npos);
    EXPECT_EQ(find_text("ab", "b", 5), npos);
}

TEST(Pattern, TextSearchesEqualStringViewOnEveryLengthAndPosition)
{
    // Every start and needle length around the sixteen-byte blocks, needles
    // at the very start and end, repeated, and absent.
    using generator::find_text;
    using generator::rfind_text;
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += static_cast<char>('a' + (i * 7) % 5);
    text += "scontext";
    text.insert(0, "scontext x");
    // "ce" and "bdac" recur every five bytes, so several times in one block.
    const std::string needles[] = {"", "a", "ab", "ce", "bdac", "scontext", "context x", "zz", text.substr(3, 20), text};
    for (const std::string& needle : needles) {
        for (std::size_t len = 0; len <= text.size(); len += (len < 40 ? 1 : 7)) {
            const std::string_view hay(text.data(), len);
            for (std::size_t at = 0; at <= len + 1; ++at) {
                ASSERT_EQ(find_text(hay, needle, at), hay.find(needle, at)) << needle << " " << len << " " << at;
                ASSERT_EQ(rfind_text(hay, needle, at), hay.rfind(needle, at)) << needle << " " << len << " " << at;
            }
            ASSERT_EQ(rfind_text(hay, needle), hay.rfind(needle)) << needle << " " << len;
        }
    }
    EXPECT_EQ(rfind_text(std::string_view(), "denied"), std::string_view::npos);
    EXPECT_EQ(rfind_text(std::string_view(), ""), 0u);
}
