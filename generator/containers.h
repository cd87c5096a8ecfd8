// The containers of a generator run: lists and multimaps of byte strings.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace generator {

// Ordered list of byte strings, in insertion order unless a stage sorts it.
using List = std::vector<std::string>;

// Ordered multimap of byte strings. std::less<std::string> compares through
// char_traits<char>, i.e. as unsigned bytes; equal keys keep insertion order.
using Multimap = std::multimap<std::string, std::string>;

// Sorts ascending by unsigned byte comparison and keeps each value once.
void sort_distinct(List& list);

}  // namespace generator
