#include "generator/containers.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace generator {

void sort_distinct(List& list)
{
    // The lists a run sorts hold each value many times (a type or a class
    // once per rule or per interface line). Sorting them whole costs a
    // comparison and a string swap per step; the duplicates are dropped
    // first through a hash set, then only the distinct values are sorted.
    if (list.size() > 32) {
        std::vector<bool> keep(list.size(), false);
        {
            std::unordered_set<std::string_view> seen;
            seen.reserve(list.size() / 4);
            for (std::size_t i = 0; i < list.size(); ++i)
                keep[i] = seen.insert(list[i]).second;
        }
        std::size_t out = 0;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (keep[i]) {
                if (out != i)
                    list[out] = std::move(list[i]);
                ++out;
            }
        list.resize(out);
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace generator
