/*
 * Moves whole files between descriptors and strings and words the errors. A read by path passes
 * through open_regular_file, which admits regular files alone, then read_all, which loops to end
 * of file. The read and write loops retry calls interrupted by a signal and leave the descriptor
 * open for the caller to close.
 */
#include "generator/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace generator {

int open_regular_file(const std::string& path, std::string* reason)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (reason)
            *reason = errno == ENOENT ? "missing" : with_errno("not readable", errno);
        return -1;
    }
    struct stat st {};
    // Tested on the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (reason)
            *reason = "not a regular file";
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool exists_but_not_regular(const std::string& path)
{
    struct stat st {};
    // A failed stat, for whatever cause, also gives false.
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::optional<std::string> read_whole_file(const std::string& path)
{
    const int fd = open_regular_file(path);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> content = read_all(fd);
    ::close(fd);
    return content;
}

std::optional<std::string> read_all(int fd)
{
    std::string content;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Drops what was read so far, so partial content never passes for the whole.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return content;
        content.append(buf, static_cast<std::size_t>(n));
    }
}

bool write_all(int fd, std::string_view data, int* err)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes taken counts as a full disk; retrying could loop forever.
        if (n <= 0) {
            *err = n < 0 ? errno : ENOSPC;
            return false;
        }
        // If 4 of 10 bytes were taken, the next round writes the other 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string file_message(const std::string& path, const std::string& reason) { return path + ": " + reason; }

std::string with_errno(const std::string& what, int err) { return what + " (" + std::strerror(err) + ")"; }

}  // namespace generator
