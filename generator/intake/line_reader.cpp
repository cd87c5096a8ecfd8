#include "generator/intake/line_reader.h"

#include "generator/files.h"
#include "generator/pattern.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace generator {

namespace {

struct ReadInfo {
    bool ok = true;
    int error = 0;  // when !ok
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
            info.error = errno;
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

namespace {

// Reads exactly n bytes at `offset`; false on a read error or a short file.
bool pread_all(int fd, char* buf, std::size_t n, off_t offset)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, buf, n, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buf += got;
        n -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

}  // namespace

bool read_lines_backwards(int fd, off_t end, const std::function<bool(std::string_view)>& fn)
{
    if (end <= 0)
        return true;
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<char> block;
    // The pieces of the line being gathered that later blocks held, the last
    // first: a line longer than a block is joined once, when it is complete.
    std::vector<std::string> later;
    const auto whole_line = [&](std::string_view first) {
        std::string line(first);
        for (auto it = later.rbegin(); it != later.rend(); ++it)
            line += *it;
        later.clear();
        return line;
    };
    off_t pos = end - 1;  // the last line feed ends the last line
    while (pos > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(pos, kBlock));
        pos -= static_cast<off_t>(n);
        block.resize(n);
        if (!pread_all(fd, block.data(), n, pos))
            return false;
        std::size_t stop = n;  // block[0, stop) is not handed on yet
        while (const void* nl = stop ? ::memrchr(block.data(), '\n', stop) : nullptr) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nl) - block.data());
            const std::string_view piece(block.data() + at + 1, stop - at - 1);
            if (!(later.empty() ? fn(piece) : fn(whole_line(piece))))
                return true;
            stop = at;
        }
        later.emplace_back(block.data(), stop);
    }
    fn(whole_line({}));
    return true;
}

FileLines for_each_line(const std::string& path, const std::function<void(std::string_view)>& fn)
{
    FileLines result;
    const int fd = open_regular_file(path, &result.reason);
    if (fd < 0)
        return result;
    const ReadInfo info = read_all_lines(fd, fn, nullptr);
    if (!info.ok)
        result.reason = with_errno("cannot be read", info.error);
    result.opened = info.ok;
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
    const bool ok = for_each_line_containing(fd, needle, fn);
    ::close(fd);
    return ok;
}

bool for_each_line_containing(int fd, std::string_view needle, const std::function<void(std::string_view)>& fn,
                              int* read_error)
{
    if (read_error)
        *read_error = 0;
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
            if (read_error)
                *read_error = errno;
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
    return ok;
}

}  // namespace generator
