#include "generator/intake/line_reader.h"

#include "generator/pattern.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

std::string file_message(const std::string& path, const std::string& reason) { return path + ": " + reason; }

std::string with_errno(const std::string& what, int err) { return what + " (" + std::strerror(err) + ")"; }

bool write_all(int fd, std::string_view data, int* err)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *err = n < 0 ? errno : ENOSPC;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

struct ReadInfo {
    bool ok = true;
    bool empty = true;
    char last = '\0';
};

ReadInfo read_all_lines(int fd, const std::function<void(std::string_view)>& fn, std::string* tail)
{
    ReadInfo info;
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buf(kChunk);
    std::string carry;  // a line that spans two chunks
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            info.ok = false;
            break;
        }
        if (n == 0)
            break;
        info.empty = false;
        info.last = buf[static_cast<std::size_t>(n) - 1];
        const char* p = buf.data();
        const char* end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) {
                carry.append(p, end);
                break;
            }
            if (carry.empty()) {
                fn(std::string_view(p, static_cast<std::size_t>(nl - p)));
            } else {
                carry.append(p, nl);
                fn(carry);
                carry.clear();
            }
            p = nl + 1;
        }
    }
    if (tail)
        *tail = std::move(carry);
    else if (!carry.empty())
        fn(carry);
    return info;
}

}  // namespace

bool read_lines(int fd, const std::function<void(std::string_view)>& fn, std::string* tail)
{
    return read_all_lines(fd, fn, tail).ok;
}

FileLines for_each_line(const std::string& path, const std::function<void(std::string_view)>& fn)
{
    FileLines result;
    const int fd = open_regular_file(path);
    if (fd < 0)
        return result;
    result.opened = true;
    const ReadInfo info = read_all_lines(fd, fn, nullptr);
    result.empty = info.empty;
    result.ends_with_newline = !info.empty && info.last == '\n';
    ::close(fd);
    return result;
}

bool for_each_line_containing(const std::string& path, std::string_view needle,
                              const std::function<void(std::string_view)>& fn)
{
    const int fd = open_regular_file(path);
    if (fd < 0)
        return false;

    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> buf(2 * kChunk);
    std::size_t have = 0;  // bytes in buf; buf[0] always starts a line
    bool ok = true;
    for (;;) {
        if (buf.size() - have < kChunk)
            buf.resize(have + kChunk);  // a line longer than a chunk
        const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);

        const char* data = buf.data();
        std::size_t p = 0;  // start of the first line not yet handled
        for (;;) {
            const std::size_t at = find_text(std::string_view(data, have), needle, p);
            if (at == std::string_view::npos)
                break;
            const char* h = data + at;
            const void* before = ::memrchr(data + p, '\n', static_cast<std::size_t>(h - (data + p)));
            const std::size_t start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - data) + 1 : p;
            const void* after = std::memchr(h, '\n', have - static_cast<std::size_t>(h - data));
            if (!after) {
                p = start;  // the line goes on in the next chunk
                break;
            }
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(after) - data);
            fn(std::string_view(data + start, end - start));
            p = end + 1;
        }
        // Keep the last, unfinished line for the next chunk.
        const void* last_nl = p < have ? ::memrchr(data + p, '\n', have - p) : nullptr;
        const std::size_t keep = last_nl ? static_cast<std::size_t>(static_cast<const char*>(last_nl) - data) + 1 : p;
        std::memmove(buf.data(), buf.data() + keep, have - keep);
        have -= keep;
    }
    // What is left has no line feed: it is not handed on.
    ::close(fd);
    return ok;
}

}  // namespace generator
