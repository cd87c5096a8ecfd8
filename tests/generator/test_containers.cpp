// Sorting and keeping each value once, as every stage's lists are.
#include "generator/containers.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

TEST(SortDistinct, EqualsASortedSet)
{
    // Short lists are sorted directly, long ones lose their duplicates first.
    std::mt19937 random(7);
    for (const std::size_t size : {0u, 1u, 2u, 31u, 32u, 33u, 500u, 5000u}) {
        generator::List list;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t length = random() % 20;  // short (in-place) and long strings
            std::string s(length, 'a');
            for (char& c : s)
                c = "ab\0\xff"[random() % 4];
            list.push_back(s);
        }
        const std::set<std::string> want(list.begin(), list.end());
        generator::sort_distinct(list);
        EXPECT_TRUE(std::equal(list.begin(), list.end(), want.begin(), want.end())) << size;
    }
}
