// Fast whole-line reading of a file, with no line length limit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace generator {

// Opens a file for reading; -1 when it cannot be opened or is a directory
// (which open() accepts but read() refuses).
int open_regular_file(const std::string& path);

struct FileLines {
    bool opened = false;          // the file could be opened and read as a regular file
    bool empty = true;            // the file holds no byte
    bool ends_with_newline = false;
};

// Calls `fn` with every line of the file, without its line feed, in order. A
// last piece after the final line feed is a line too when it is not empty.
// Directories and unreadable files give opened == false.
FileLines for_each_line(const std::string& path, const std::function<void(std::string_view)>& fn);

// Calls `fn` with every line of the file that contains `needle`, in order,
// without its line feed. Lines without it are skipped at the speed of a
// substring search over the whole file. False when the file cannot be read.
bool for_each_line_containing(const std::string& path, std::string_view needle,
                              const std::function<void(std::string_view)>& fn);

}  // namespace generator
