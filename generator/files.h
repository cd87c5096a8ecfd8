// Opening, reading and writing whole files, and the messages about them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace generator {

// Opens a regular file for reading (a symbolic link to one is followed).
// Never blocks: a FIFO, a device or a directory is refused like a missing
// file. -1 on failure, with the reason in *reason when given: "missing",
// "not a regular file" or "not readable (<system error>)".
int open_regular_file(const std::string& path, std::string* reason = nullptr);

// True when `path` names something other than a regular file (a FIFO, a
// device, a folder; a link is followed). False for a regular file and for a
// path that leads nowhere. Opens nothing, so it never blocks.
bool exists_but_not_regular(const std::string& path);

// The whole content of the regular file at `path`; nothing when
// open_regular_file refuses it or a read fails.
std::optional<std::string> read_whole_file(const std::string& path);

// Everything left to read from `fd` (not closed); nothing when a read fails.
std::optional<std::string> read_all(int fd);

// Writes all of data to fd; false with the error in *err when that fails (a
// short write is continued, so the error is the one that stopped it).
bool write_all(int fd, std::string_view data, int* err);

// "<path>: <reason>", the form of every file message of a run.
std::string file_message(const std::string& path, const std::string& reason);

// "<what> (<strerror(err)>)"
std::string with_errno(const std::string& what, int err);

}  // namespace generator
