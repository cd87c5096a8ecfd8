// Reading the policy library's input files.
#pragma once

#include <string>
#include <vector>

namespace policy {

// The bytes of a regular file (or of one a link names), opened without
// waiting: a FIFO or device put at the name is refused, never read. False
// with the reason ("missing", "not a regular file", "not readable (...)",
// "cannot be read (...)").
bool read_regular_file(const std::string& path, std::vector<char>& bytes, std::string& error);

}  // namespace policy
