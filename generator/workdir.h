// Whether a folder is safe to work in: nobody but its user and root can
// change what is in it, or in any folder above it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace generator {

// Why the folder `dir` is not safe for user `uid` to work in: its real path
// and every folder above it up to / must belong to `uid` or to root, and
// neither its group nor others may write it, unless it is sticky and belongs
// to root (as /tmp). The reason names the folder, such as
// "/tmp/x is writable by others" or "/home/u is owned by uid 1000"; nothing
// when the folder is safe. Nothing is written, and nothing is opened but the
// folders themselves (O_PATH, not followed through a link).
//
// When the folder is safe and `fd` is given, *fd is a descriptor (O_PATH)
// of the folder that was checked, for the caller to close, and `real` (if
// given) its real path.
std::optional<std::string> unsafe_folder(const std::string& dir, uid_t uid, int* fd = nullptr,
                                         std::string* real = nullptr);

// Why the working directory `dir` is not safe for a run of effective user
// `euid`: a run of root checks that `dir` and every folder above it are
// root's own (unsafe_folder with uid 0), since a user who could change what
// is in it could steer what root reads and writes there. Any other user's
// run checks nothing.
std::optional<std::string> unsafe_working_directory(const std::string& dir, uid_t euid);

}  // namespace generator
