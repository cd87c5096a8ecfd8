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

constexpr std::size_t kChunk = 1 << 20;

// The offset of the next byte that is not in a hole of the file at or after
// `from`: a hole reads as NUL bytes, which hold no line feed, so a line
// being skipped may jump over it. `from` itself where the file system cannot
// tell.
off_t after_hole(int fd, off_t from)
{
    const off_t data = ::lseek(fd, from, SEEK_DATA);
    if (data >= from)
        return data;
    if (data < 0 && errno == ENXIO) {  // a hole up to the end of the file
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end > from)
            return end;
    }
    return from;
}

}  // namespace

LinesRead read_lines(int fd, std::size_t longest, const std::function<void(std::string_view, off_t)>& fn,
                     std::string* tail)
{
    LinesRead info;
    std::vector<char> buf(kChunk);
    std::string carry;      // a line that spans two chunks
    bool skipping = false;  // inside a line longer than `longest`
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0)
        pos = 0;
    info.whole = pos;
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
        const char* const start = buf.data();
        const char* p = start;
        const char* end = p + n;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            const off_t line_end = nl ? pos + (nl - start) + 1 : 0;
            if (skipping) {
                if (!nl)
                    break;
                skipping = false;
                ++info.over_long;
                info.whole = line_end;
            } else if (!nl) {
                if (carry.size() + static_cast<std::size_t>(end - p) > longest) {
                    carry.clear();
                    skipping = true;
                } else {
                    carry.append(p, end);
                }
                break;
            } else if (carry.size() + static_cast<std::size_t>(nl - p) > longest) {
                carry.clear();
                ++info.over_long;
                info.whole = line_end;
            } else if (carry.empty()) {
                fn(std::string_view(p, static_cast<std::size_t>(nl - p)), line_end);
                info.whole = line_end;
            } else {
                carry.append(p, nl);
                fn(carry, line_end);
                carry.clear();
                info.whole = line_end;
            }
            p = nl + 1;
        }
        pos += n;
        if (skipping) {
            const off_t next = after_hole(fd, pos);
            if (next > pos && ::lseek(fd, next, SEEK_SET) == next)
                pos = next;
        }
    }
    info.end = pos;
    if (skipping) {
        ++info.over_long;
        info.tail_over_long = true;
    } else if (tail) {
        *tail = std::move(carry);
    } else if (!carry.empty()) {
        fn(carry, pos);
    }
    return info;
}

bool read_lines(int fd, const std::function<void(std::string_view)>& fn, std::string* tail)
{
    return read_lines(fd, kAnyLength, [&](std::string_view line, off_t) { fn(line); }, tail).ok;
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

bool read_lines_backwards(int fd, off_t end, const std::function<bool(std::string_view)>& fn, std::size_t longest)
{
    if (end <= 0)
        return true;
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<char> block;
    // The pieces of the line being gathered that later blocks held, the last
    // first: a line longer than a block is joined once, when it is complete.
    // Once they pass `longest`, they are dropped and the line is passed over.
    std::vector<std::string> later;
    std::size_t gathered = 0;
    bool too_long = false;
    // Hands on the line whose first piece is `first`; true to go on.
    const auto whole_line = [&](std::string_view first) {
        const bool skip = too_long || gathered + first.size() > longest;
        bool go_on = true;
        if (!skip) {
            if (later.empty()) {
                go_on = fn(first);
            } else {
                std::string line(first);
                for (auto it = later.rbegin(); it != later.rend(); ++it)
                    line += *it;
                go_on = fn(line);
            }
        }
        later.clear();
        gathered = 0;
        too_long = false;
        return go_on;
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
            if (!whole_line(std::string_view(block.data() + at + 1, stop - at - 1)))
                return true;
            stop = at;
        }
        if (!too_long && gathered + stop > longest) {
            too_long = true;
            later.clear();
        }
        if (!too_long) {
            later.emplace_back(block.data(), stop);
            gathered += stop;
        }
    }
    whole_line({});
    return true;
}

namespace {

// The state of one scan_lines_containing: a buffer whose first byte starts
// a line (or, while a line longer than `longest` is skipped, is empty).
class Scan {
public:
    Scan(int fd, off_t offset, std::string_view needle, std::size_t longest,
         const std::function<bool(const ScannedLine&)>& fn)
        : fd_(fd), base_(offset), needle_(needle), longest_(longest), fn_(fn)
    {
    }

    bool run(int* read_error)
    {
        for (;;) {
            if (buf_.size() - have_ < kChunk)
                buf_.resize(have_ + kChunk);  // a pending line longer than a chunk
            const ssize_t n = ::pread(fd_, buf_.data() + have_, buf_.size() - have_, base_ + static_cast<off_t>(have_));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (read_error)
                    *read_error = errno;
                return false;
            }
            if (n == 0)
                break;
            have_ += static_cast<std::size_t>(n);
            if (!handle_chunk())
                return true;
        }
        // A last piece without a line feed: a record still being written,
        // unless it is already too long to be one.
        if (skipping_)
            fn_({{}, base_ + static_cast<off_t>(have_), true});
        return true;
    }

private:
    const char* data() const { return buf_.data(); }
    off_t offset_of(std::size_t i) const { return base_ + static_cast<off_t>(i); }

    // Hands on what the buffer holds; false when fn said stop.
    bool handle_chunk()
    {
        std::size_t p = 0;  // start of the first line not yet handled
        if (skipping_) {
            const void* nl = std::memchr(data(), '\n', have_);
            if (!nl) {
                drop(have_);
                base_ = std::max(base_, after_hole(fd_, base_));
                return true;
            }
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - data());
            skipping_ = false;
            if (!fn_({{}, offset_of(end + 1), true}))
                return false;
            p = end + 1;
        }
        for (;;) {
            const std::size_t at = find_text(std::string_view(data(), have_), needle_, p);
            if (at == std::string_view::npos)
                break;
            const void* before = ::memrchr(data() + p, '\n', at - p);
            const std::size_t start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - data()) + 1 : p;
            if (!lengths_fit(p, start))
                return false;
            p = start;
            const void* after = std::memchr(data() + at, '\n', have_ - at);
            if (!after)
                break;  // the line goes on in the next chunk
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(after) - data());
            const bool over_long = end - start > longest_;
            const std::string_view text = over_long ? std::string_view() : std::string_view(data() + start, end - start);
            if (!fn_({text, offset_of(end + 1), over_long}))
                return false;
            p = end + 1;
        }
        // The lines up to the last line feed hold no needle; the piece after
        // it waits for the next chunk, unless it is too long already.
        const void* last_nl = p < have_ ? ::memrchr(data() + p, '\n', have_ - p) : nullptr;
        const std::size_t keep = last_nl ? static_cast<std::size_t>(static_cast<const char*>(last_nl) - data()) + 1 : p;
        if (!lengths_fit(p, keep))
            return false;
        if (have_ - keep > longest_) {
            skipping_ = true;
            drop(have_);
        } else {
            drop(keep);
        }
        return true;
    }

    // Hands on as over_long each line of buf_[from, to) that is longer than
    // `longest`; `from` and `to` start lines. Lines of a normal length cost
    // one short backward search per `longest` bytes. False when fn said stop.
    bool lengths_fit(std::size_t from, std::size_t to)
    {
        std::size_t q = from;
        while (to - q > longest_) {
            // A line that starts at q and fits ends within q + longest.
            if (const void* nl = ::memrchr(data() + q, '\n', longest_ + 1)) {
                q = static_cast<std::size_t>(static_cast<const char*>(nl) - data()) + 1;
                continue;
            }
            const std::size_t after = q + longest_ + 1;
            const void* nl = std::memchr(data() + after, '\n', to - after);  // found: buf_[to - 1] is one
            q = static_cast<std::size_t>(static_cast<const char*>(nl) - data()) + 1;
            if (!fn_({{}, offset_of(q), true}))
                return false;
        }
        return true;
    }

    // The first n bytes of the buffer are done with.
    void drop(std::size_t n)
    {
        std::memmove(buf_.data(), buf_.data() + n, have_ - n);
        have_ -= n;
        base_ += static_cast<off_t>(n);
    }

    const int fd_;
    off_t base_;  // file offset of buf_[0]
    const std::string_view needle_;
    const std::size_t longest_;
    const std::function<bool(const ScannedLine&)>& fn_;
    std::vector<char> buf_;
    std::size_t have_ = 0;
    bool skipping_ = false;
};

}  // namespace

bool scan_lines_containing(int fd, off_t offset, std::string_view needle, std::size_t longest,
                           const std::function<bool(const ScannedLine&)>& fn, int* read_error)
{
    if (read_error)
        *read_error = 0;
    return Scan(fd, offset, needle, longest, fn).run(read_error);
}

FileLines for_each_line(const std::string& path, const std::function<void(std::string_view)>& fn)
{
    FileLines result;
    const int fd = open_regular_file(path, &result.reason);
    if (fd < 0)
        return result;
    const LinesRead info = read_lines(fd, kAnyLength, [&](std::string_view line, off_t) { fn(line); }, nullptr);
    if (!info.ok)
        result.reason = with_errno("cannot be read", info.error);
    result.opened = info.ok;
    result.empty = info.empty;
    result.ends_with_newline = !info.empty && info.last == '\n';
    ::close(fd);
    return result;
}

bool for_each_line_containing(const std::string& path, std::string_view needle, std::size_t longest,
                              const std::function<void(std::string_view)>& fn)
{
    const int fd = open_regular_file(path);
    if (fd < 0)
        return false;
    const bool ok = scan_lines_containing(fd, 0, needle, longest, [&](const ScannedLine& line) {
        if (!line.over_long)
            fn(line.text);
        return true;
    });
    ::close(fd);
    return ok;
}

}  // namespace generator
