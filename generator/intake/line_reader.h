// Fast whole-line reading with no line length limit.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace generator {

// Reads fd from its current offset to end of file and calls `fn` with every
// line that ends in a line feed, without it, in order. The piece after the
// last line feed (a line still being written, or one whose line feed was
// never written) is put into *tail, or handed to `fn` as a last line when
// tail is null. False on a read error.
bool read_lines(int fd, const std::function<void(std::string_view)>& fn, std::string* tail = nullptr);

// Calls `fn` with the lines of fd's bytes [0, end), the last first, until it
// returns false. Byte end - 1 is the line feed of the last line (or end is
// 0: no line). Reads only as far back as `fn` goes. False on a read error.
bool read_lines_backwards(int fd, off_t end, const std::function<bool(std::string_view)>& fn);

struct FileLines {
    bool opened = false;          // the file could be opened and read as a regular file
    bool empty = true;            // the file holds no byte
    bool ends_with_newline = false;
    std::string reason;           // when !opened: why not
};

// Calls `fn` with every line of the file, without its line feed, in order. A
// last piece after the final line feed is a line too when it is not empty.
// Files that open_regular_file refuses give opened == false with its reason,
// and so does a read that fails ("cannot be read (<system error>)"), after
// the lines before it were handed on.
FileLines for_each_line(const std::string& path, const std::function<void(std::string_view)>& fn);

// Calls `fn` with every whole line (one that ends in a line feed) of the file
// that contains `needle`, in order, without its line feed. A last piece
// without a line feed is not handed on: a writer may still be writing it.
// Lines without the needle are skipped at the speed of a substring search
// over the whole file. False when the file cannot be opened or read.
bool for_each_line_containing(const std::string& path, std::string_view needle,
                              const std::function<void(std::string_view)>& fn);

// The same on an open file, from its offset; fd stays open. False when a
// read fails, with its error in *read_error when given (0 otherwise); the
// lines before it were handed on.
bool for_each_line_containing(int fd, std::string_view needle, const std::function<void(std::string_view)>& fn,
                              int* read_error = nullptr);

}  // namespace generator
