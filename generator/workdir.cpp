#include "generator/workdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace generator {

namespace {

// Why one folder of the chain is not safe, or "".
std::string unsafe_reason(const std::string& path, const struct stat& st, uid_t uid)
{
    // The real path holds no link: one now means it was changed.
    if (S_ISLNK(st.st_mode))
        return path + " changed while it was checked";
    if (!S_ISDIR(st.st_mode))
        return path + " is not a folder";
    if (st.st_uid != 0 && st.st_uid != uid)
        return path + " is owned by uid " + std::to_string(st.st_uid);
    const bool sticky_root = (st.st_mode & S_ISVTX) && st.st_uid == 0;
    if ((st.st_mode & S_IWOTH) && !sticky_root)
        return path + " is writable by others";
    if ((st.st_mode & S_IWGRP) && !sticky_root)
        return path + " is writable by its group";
    return {};
}

std::string errno_reason(const std::string& path, int err)
{
    if (err == ENOENT)
        return path + " does not exist";
    return path + " cannot be checked (" + std::strerror(err) + ")";
}

}  // namespace

std::optional<std::string> unsafe_folder(const std::string& dir, uid_t uid, int* fd, std::string* real)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(dir.c_str(), nullptr), &std::free);
    if (!resolved)
        return errno_reason(dir, errno);
    const std::string path = resolved.get();

    // From / down, each folder opened from the one above it and never
    // through a link: what is checked is what the descriptor holds.
    int current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (current < 0)
        return errno_reason("/", errno);
    std::size_t end = 0;  // of the part of `path` that `current` stands for
    while (true) {
        const std::string shown = end == 0 ? "/" : path.substr(0, end);
        struct stat st {};
        std::string reason = ::fstat(current, &st) != 0 ? errno_reason(shown, errno) : unsafe_reason(shown, st, uid);
        if (!reason.empty()) {
            ::close(current);
            return reason;
        }
        if (end == path.size() || (end == 0 && path == "/"))
            break;
        const std::size_t start = end + 1;
        std::size_t stop = path.find('/', start);
        if (stop == std::string::npos)
            stop = path.size();
        const std::string name = path.substr(start, stop - start);
        const int next = ::openat(current, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        ::close(current);
        if (next < 0)
            return errno_reason(path.substr(0, stop), err);
        current = next;
        end = stop;
    }
    if (fd)
        *fd = current;
    else
        ::close(current);
    if (real)
        *real = path;
    return std::nullopt;
}

std::optional<std::string> unsafe_working_directory(const std::string& dir, uid_t euid)
{
    if (euid != 0)
        return std::nullopt;
    return unsafe_folder(dir, 0);
}

}  // namespace generator
