// Fast whole-line reading. The readers of the logs take the length of the
// longest line they accept: a longer one is skipped as it streams and never
// held whole, so that memory stays bounded whatever a file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace generator {

// The longest line, without its line feed, that is read as a record of the
// audit logs or the working log (the kernel writes records under 9 KiB).
inline constexpr std::size_t kLongestRecord = 65536;

// No limit: every line is read whole (the catalogue).
inline constexpr std::size_t kAnyLength = SIZE_MAX;

struct LinesRead {
    bool ok = true;
    int error = 0;                // when !ok: the error of the read that failed
    bool empty = true;            // no byte was read
    char last = '\0';             // the last byte read
    off_t whole = 0;              // file offset just after the last line feed
    off_t end = 0;                // file offset of the end of the file
    std::size_t over_long = 0;    // lines longer than `longest`, skipped (the last piece too)
    bool tail_over_long = false;  // the piece after the last line feed is one of them
};

// Reads fd from its current offset to end of file and calls `fn` with every
// line that ends in a line feed, without it, and the file offset just after
// it, in order. Lines longer than `longest` are counted and skipped. The
// piece after the last line feed (a line still being written, or one whose
// line feed was never written) is put into *tail, or handed to `fn` as a
// last line when tail is null; when it is longer than `longest`, it is
// counted and left out instead.
LinesRead read_lines(int fd, std::size_t longest, const std::function<void(std::string_view, off_t)>& fn,
                     std::string* tail = nullptr);

// The same without the limit and the offsets. False on a read error.
bool read_lines(int fd, const std::function<void(std::string_view)>& fn, std::string* tail = nullptr);

// Calls `fn` with the lines of fd's bytes [0, end), the last first, until it
// returns false. Byte end - 1 is the line feed of the last line (or end is
// 0: no line). Lines longer than `longest` are passed over, never gathered
// whole. Reads only as far back as `fn` goes. False on a read error.
bool read_lines_backwards(int fd, off_t end, const std::function<bool(std::string_view)>& fn,
                          std::size_t longest = kAnyLength);

// A line that scan_lines_containing hands on.
struct ScannedLine {
    std::string_view text;  // without its line feed; empty when over_long
    off_t end = 0;          // file offset just after its line feed (the end of the file for a last piece)
    bool over_long = false; // longer than the scan's `longest`: skipped, whatever it holds
};

// Reads fd from `offset` to end of file and calls `fn` with every whole line
// (one that ends in a line feed) that contains `needle` (not empty), in
// order, until fn returns false. Lines without the needle are passed over at
// the speed of a substring search, and each line longer than `longest`
// (with or without the needle, and an unterminated last piece once it is
// that long) is handed on as over_long, once, after it was skipped as it
// streamed. Any other last piece without a line feed is not handed on: a
// writer may still be writing it. False when a read fails, with its error
// in *read_error when given (0 otherwise); the lines before it were handed
// on.
bool scan_lines_containing(int fd, off_t offset, std::string_view needle, std::size_t longest,
                           const std::function<bool(const ScannedLine&)>& fn, int* read_error = nullptr);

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

// Calls `fn` with every whole line of the file that contains `needle` and is
// at most `longest` bytes long, in order, without its line feed (longer ones
// and a last piece without a line feed are not handed on). False when the
// file cannot be opened or read.
bool for_each_line_containing(const std::string& path, std::string_view needle, std::size_t longest,
                              const std::function<void(std::string_view)>& fn);

}  // namespace generator
