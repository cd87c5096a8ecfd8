// Substring search over the joined catalogue equals the per-line search.
#include "generator/catalogue/catalogue_text.h"
#include "generator/catalogue/readers.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using generator::CatalogueText;
using generator::List;

TEST(CatalogueText, LinesContainingEqualsTheLineByLineSearch)
{
    List lines = {"", " var_t:file", "x var_t:fil", "e var_t:file", " var_t:file var_t:file", "var_t:file", "",
                  "a,b,c,allow $1 var_t:filesystem { mount };,", " var_t:file"};
    std::istringstream in(testsupport::fixture("cat_interfaces.csv"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    lines.push_back("");
    const CatalogueText text(lines);
    for (const char* needle : {" var_t:file", " var_t:fil", "e", " ", "allow", ":file", "nowhere", "var_t:file\x7f"}) {
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(needle) != std::string::npos)
                expected.push_back(i);
        EXPECT_EQ(text.lines_containing(needle), expected) << needle;
    }
    EXPECT_TRUE(CatalogueText(List{}).lines_containing(" x").empty());
    EXPECT_TRUE(CatalogueText(List{}).lines_containing("").empty());

    // The key index gives what the key test gives line by line, for every key
    // (a colon, no whitespace); a text without a colon is no key.
    lines.push_back(" a:b:c  :x :  t:f");
    lines.push_back("x,y,z,allow $1 var_t:file{read};, var_t:fi");
    const CatalogueText indexed(lines);
    std::vector<std::string> keys = {"var_t:file", "var_t:fil", "var_t:filesystem", "a:b", "a:b:c", ":x", ":", "t:f",
                                     "nowhere:x", "var_t:file{read};,"};
    for (const std::string& line : lines) {
        // Every word of every line that holds a colon is a key to try.
        std::istringstream words(line);
        for (std::string w; words >> w;)
            if (w.find(':') != std::string::npos)
                keys.push_back(w);
    }
    for (const std::string& key : keys) {
        const generator::KeyTest test(key);
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (test(lines[i]))
                expected.push_back(i);
        EXPECT_EQ(indexed.lines_with_key(key), expected) << key;
    }
    for (const char* no_key : {"x", "", "var_t", "allow"})
        EXPECT_TRUE(indexed.lines_with_key(no_key).empty()) << no_key;

    // Several needles at once: the union of the lines of each (overlapping
    // needles, one a suffix of another, one only found across two lines).
    const std::vector<std::vector<std::string_view>> sets = {
        {"var_t", "r_t:f", "t"}, {"mymodule_read_data", "read_data", "a_files"}, {"ile\n x"}, {"zzz"}, {},
        {"allow", ""}, {"\xff", ":"},
    };
    for (const auto& set : sets) {
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (const std::string_view n : set)
                if (lines[i].find(n) != std::string::npos) {
                    expected.push_back(i);
                    break;
                }
        EXPECT_EQ(indexed.lines_containing_any(set), expected) << (set.empty() ? "(none)" : set.front());
    }
}

TEST(CatalogueText, LinesContainingAnyEqualsTheLineByLineSearchOnRandomCatalogues)
{
    // A small alphabet makes needles share prefixes and suffixes and occur
    // inside each other, which is where the automaton's failure links matter.
    std::mt19937 random(3);
    const auto text = [&](std::size_t max_len, const char* alphabet, std::size_t n) {
        std::string s(random() % (max_len + 1), ' ');
        for (char& c : s)
            c = alphabet[random() % n];
        return s;
    };
    for (int round = 0; round < 200; ++round) {
        List lines;
        for (int i = 0, n = static_cast<int>(random() % 40); i < n; ++i)
            lines.push_back(text(30, "ab_x", 4));
        std::vector<std::string> owned;
        for (int i = 0, n = 1 + static_cast<int>(random() % 30); i < n; ++i) {
            std::string needle = text(6, "ab_", 3);
            if (!needle.empty())
                owned.push_back(needle);
        }
        const std::vector<std::string_view> needles(owned.begin(), owned.end());
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < lines.size(); ++i)
            for (const std::string_view n : needles)
                if (lines[i].find(n) != std::string::npos) {
                    expected.push_back(i);
                    break;
                }
        ASSERT_EQ(CatalogueText(lines).lines_containing_any(needles), expected) << "round " << round;
    }
}
