// Opening the run's files, whole writes, and fast whole-line reading with no
// line length limit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace generator {

// Opens a regular file for reading (a symbolic link to one is followed).
// Never blocks: a FIFO, a device or a directory is refused like a missing
// file. -1 on failure, with the reason in *reason when given: "missing",
// "not a regular file" or "not readable (<system error>)".
int open_regular_file(const std::string& path, std::string* reason = nullptr);

// "<path>: <reason>", the form of every file message of a run.
std::string file_message(const std::string& path, const std::string& reason);

// "<what> (<strerror(err)>)"
std::string with_errno(const std::string& what, int err);

// Writes all of data to fd; false with the error in *err when that fails (a
// short write is continued, so the error is the one that stopped it).
bool write_all(int fd, std::string_view data, int* err);

// Reads fd from its current offset to end of file and calls `fn` with every
// line that ends in a line feed, without it, in order. The piece after the
// last line feed (a line still being written, or one whose line feed was
// never written) is put into *tail, or handed to `fn` as a last line when
// tail is null. False on a read error.
bool read_lines(int fd, const std::function<void(std::string_view)>& fn, std::string* tail = nullptr);

struct FileLines {
    bool opened = false;          // the file could be opened and read as a regular file
    bool empty = true;            // the file holds no byte
    bool ends_with_newline = false;
};

// Calls `fn` with every line of the file, without its line feed, in order. A
// last piece after the final line feed is a line too when it is not empty.
// Files that open_regular_file refuses give opened == false.
FileLines for_each_line(const std::string& path, const std::function<void(std::string_view)>& fn);

// Calls `fn` with every whole line (one that ends in a line feed) of the file
// that contains `needle`, in order, without its line feed. A last piece
// without a line feed is not handed on: a writer may still be writing it.
// Lines without the needle are skipped at the speed of a substring search
// over the whole file. False when the file cannot be read.
bool for_each_line_containing(const std::string& path, std::string_view needle,
                              const std::function<void(std::string_view)>& fn);

}  // namespace generator
