// The hand-written searches of the rule stages against their patterns: every
// short text over the characters that steer them, every whitespace and
// unusual byte, and the lines of the fixtures.
#include "fuzz/reference.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;
using testsupport::printable;

namespace {

// Every sequence of up to `n` of the units, with `prefix` in front.
void sequences(const std::vector<std::string>& units, std::size_t n, const std::string& prefix,
               std::vector<std::string>& out)
{
    out.push_back(prefix);
    if (n == 0)
        return;
    for (const std::string& u : units)
        sequences(units, n - 1, prefix + u, out);
}

}  // namespace

TEST(FixedScanners, EqualTheirPatterns)
{
    // Whitespace and "*" end runs; "_t", ":", braces, ";," and "," are what
    // the searches look for; "a", "A" and "0" are name characters of the
    // different classes.
    const std::vector<std::string> units = {" ", "\t", ":", "{", "}", "_t", "a", "A", ";,", ",", "*", "0"};
    std::vector<std::string> texts;
    sequences(units, 4, "", texts);
    sequences(units, 3, "allow", texts);
    for (const char c : " \t\n\v\f\r\x01\x1f\x7f\x85\xa0\xff"s + std::string(1, '\0'))
        for (const std::string& around : {"a_t:b{ c }"s, "x:y_t;,"s, "allow $1 b_t:file { r }:"s}) {
            texts.push_back(around + c + around);
            texts.push_back(std::string(1, c) + around);
            texts.push_back(around + c);
        }
    std::istringstream catalogue(testsupport::fixture("cat_interfaces.csv"));
    for (std::string line; std::getline(catalogue, line);)
        texts.push_back(line);
    for (const char* te : {"audit_buildable.te", "audit_edge.te"}) {
        std::istringstream module(testsupport::fixture(te));
        for (std::string line; std::getline(module, line);)
            texts.push_back(line);
    }

    int failures = 0;
    for (const std::string& text : texts) {
        const std::string diff = reference::fixed_search_difference(text);
        if (!diff.empty() && ++failures <= 20)
            ADD_FAILURE() << printable(text) << ": " << diff;
    }
    EXPECT_EQ(failures, 0);
}
