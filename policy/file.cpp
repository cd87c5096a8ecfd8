/*
 * Reads a whole regular file into memory. The kind is checked on the open descriptor, not on the
 * name, so the check and the reads concern the same file even if the name is replaced meanwhile.
 */
#include "policy/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace policy {

namespace {

std::string system_error(const std::string& what, int err) { return what + " (" + std::strerror(err) + ")"; }

}  // namespace

// The file's bytes: a regular file only, opened without waiting (a FIFO
// put at the name must not hang the caller).
bool read_regular_file(const std::string& path, std::vector<char>& bytes, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? std::string("missing") : system_error("not readable", errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return false;
    }
    // Only a first guess: a 100-byte file fills the buffer, which then grows so that one more read
    // can return 0 and end the loop.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size())
            bytes.resize(have + 65536);  // the file grew
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The message is built before close(), which may change errno.
            error = system_error("cannot be read", errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(have);
    return true;
}

}  // namespace policy
