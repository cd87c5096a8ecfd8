// Small helpers for texts held whole (the output of a policy tool, a module).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace generator {

// Without the whitespace at both ends.
std::string_view trim(std::string_view s);

// The lines of a text without their line feeds; a last piece after the
// final line feed is a line when it is not empty.
std::vector<std::string_view> lines_of(std::string_view text);

// The whitespace-separated words of a text.
std::vector<std::string> words(std::string_view s);

}  // namespace generator
