#include "generator/intake/working_log.h"

#include "generator/pattern.h"

#include "generator/intake/line_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

namespace generator {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits at text[i..] into value; false when there is none or
// it overflows.
bool read_number(std::string_view text, std::size_t& i, std::uint64_t& value)
{
    const std::size_t start = i;
    value = 0;
    while (i < text.size() && is_digit(text[i])) {
        const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
        if (value > (UINT64_MAX - d) / 10)
            return false;
        value = value * 10 + d;
        ++i;
    }
    return i > start;
}

// Cuts the file back to `size`.
bool cut_back(int fd, off_t size)
{
    for (;;) {
        if (::ftruncate(fd, size) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// Opens the working log for reading and appending (created 0600 when
// missing) and locks it. -1 with the reason on failure.
int open_working_log(const std::string& path, std::string& reason)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            reason = "is a symbolic link";
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            reason = "not a regular file";
            return -1;
        }
    }
    // O_NOFOLLOW and O_NONBLOCK keep a link or a FIFO put there since the
    // lstat from being followed or waited on.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        reason = errno == ELOOP ? std::string("is a symbolic link")
                                : with_errno("cannot be opened for reading and appending", errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        reason = "not a regular file";
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            reason = with_errno("cannot be locked", errno);
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// True when `piece` is the beginning of a whole line that contains "denied"
// in one of the files: what an append cut short leaves behind.
bool begins_a_denial_line(std::string_view piece, const std::vector<std::string>& sources)
{
    bool found = false;
    for (const std::string& source : sources) {
        for_each_line_containing(source, "denied", [&](std::string_view line) {
            if (!found && line.substr(0, piece.size()) == piece)
                found = true;
        });
        if (found)
            return true;
    }
    return false;
}

// The trailing lines of the working log that share one full stamp.
class TrailingRun {
public:
    void add(std::string_view line)
    {
        const auto stamp = record_stamp(line);
        if (!stamp || !stamp->full) {
            count_ = 0;
            return;
        }
        if (count_ == 0 || !same_full_stamp(*stamp, stamp_)) {
            stamp_ = *stamp;
            count_ = 0;
        }
        // The strings are reused from line to line, so this costs no
        // allocation in the usual case of one line per stamp.
        if (count_ < lines_.size())
            lines_[count_].assign(line);
        else
            lines_.emplace_back(line);
        ++count_;
    }
    // Copies of each line of the run.
    std::unordered_map<std::string, std::size_t> counts() const
    {
        std::unordered_map<std::string, std::size_t> held;
        for (std::size_t i = 0; i < count_; ++i)
            ++held[lines_[i]];
        return held;
    }

private:
    std::vector<std::string> lines_;
    std::size_t count_ = 0;
    Stamp stamp_;
};

}  // namespace

Fd::~Fd() { reset(); }

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() noexcept
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::optional<Stamp> record_stamp(std::string_view line)
{
    // Leftmost "(" followed by ten digits (the record-time pattern "\([0-9]{10}").
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find('(', from);
        if (at == std::string_view::npos || line.size() - at < 11)
            return std::nullopt;
        std::size_t k = 1;
        while (k <= 10 && is_digit(line[at + k]))
            ++k;
        if (k <= 10) {
            from = at + 1;
            continue;
        }
        Stamp s;
        for (std::size_t j = 1; j <= 10; ++j)
            s.seconds = s.seconds * 10 + (line[at + j] - '0');
        // The full stamp: ".MILLIS:SERIAL" right after the ten digits.
        std::size_t i = at + 11;
        if (i < line.size() && line[i] == '.') {
            ++i;
            std::uint64_t millis = 0, serial = 0;
            if (read_number(line, i, millis) && i < line.size() && line[i] == ':') {
                ++i;
                if (read_number(line, i, serial)) {
                    s.full = true;
                    s.millis = millis;
                    s.serial = serial;
                }
            }
        }
        return s;
    }
}

bool stamp_later(const Stamp& record, const Stamp& bound)
{
    if (record.seconds != bound.seconds)
        return record.seconds > bound.seconds;
    if (!record.full || !bound.full)
        return false;
    if (record.millis != bound.millis)
        return record.millis > bound.millis;
    return record.serial > bound.serial;
}

bool same_full_stamp(const Stamp& a, const Stamp& b)
{
    return a.full && b.full && a.seconds == b.seconds && a.millis == b.millis && a.serial == b.serial;
}

std::vector<std::string> audit_sources(const std::string& audit_log_path)
{
    std::vector<std::string> sources;
    for (int i = 9; i >= 1; --i) {
        const std::string sibling = audit_log_path + "." + std::to_string(i);
        struct stat st {};
        if (::stat(sibling.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            sources.push_back(sibling);
    }
    sources.push_back(audit_log_path);
    return sources;
}

WorkingLogUpdate update_working_log(const std::string& audit_log_path,
                                    const std::string& working_log_path,
                                    const std::function<void(std::string_view)>& denials)
{
    WorkingLogUpdate result;
    auto fail = [&](const std::string& reason) {
        result.ok = false;
        result.error = file_message(working_log_path, reason);
        return std::move(result);
    };

    std::string reason;
    const int fd = open_working_log(working_log_path, reason);
    if (fd < 0)
        return fail(reason);
    result.lock = Fd(fd);

    // Read it whole: its denial lines are handed on, and its last line and
    // the run of trailing lines that share that line's stamp set the bound.
    std::string last_line, tail;
    bool have_last = false;
    off_t whole = 0;  // bytes of the lines that end in a line feed
    TrailingRun trailing;
    auto take = [&](std::string_view line) {
        last_line.assign(line);
        have_last = true;
        trailing.add(line);
        if (denials && find_text(line, "denied") != std::string_view::npos) {
            ++result.denial_lines;
            denials(line);
        }
    };
    if (!read_lines(fd, [&](std::string_view line) {
            whole += static_cast<off_t>(line.size()) + 1;
            take(line);
        }, &tail))
        return fail(with_errno("cannot be read", errno));

    const std::vector<std::string> sources = audit_sources(audit_log_path);
    off_t size = whole;
    bool need_newline = false;
    if (!tail.empty()) {
        if (begins_a_denial_line(tail, sources)) {
            // A record cut short by a crash: it is appended again, whole.
            if (!cut_back(fd, whole))
                return fail(with_errno("cannot be appended to", errno));
            result.fragment_removed = true;
        } else {
            // A note without a line feed: it stays, and the first appended
            // record starts a line of its own.
            size += static_cast<off_t>(tail.size());
            need_newline = true;
            take(tail);
        }
    }

    Stamp bound;  // 0: every record is later
    if (have_last) {
        if (const auto s = record_stamp(last_line))
            bound = *s;
    }
    std::unordered_map<std::string, std::size_t> held;
    if (bound.full)
        held = trailing.counts();

    // Whole records are gathered and appended in batches with one write each
    // (one write per record costs a system call per denial on big logs).
    // When a batch does not fit, the file is cut back to its size before the
    // batch and the batch is retried record by record, so the working log
    // ends with every record that fitted and never with a partial line.
    // Records that are on disk are handed on as lines of the working log.
    std::string batch;
    struct Record {
        std::size_t begin, line, end;  // record, its line (after a leading line feed), end
    };
    std::vector<Record> records;
    constexpr std::size_t kBatch = 256 * 1024;
    int write_error = 0;

    auto written = [&](const Record& r) {
        ++result.appended;
        if (denials) {
            ++result.denial_lines;
            denials(std::string_view(batch).substr(r.line, r.end - 1 - r.line));
        }
    };
    auto flush_batch = [&]() {
        if (batch.empty() || write_error)
            return;
        int err = 0;
        if (write_all(fd, batch, &err)) {
            size += static_cast<off_t>(batch.size());
            for (const Record& r : records)
                written(r);
        } else {
            cut_back(fd, size);
            for (const Record& r : records) {
                if (!write_all(fd, std::string_view(batch).substr(r.begin, r.end - r.begin), &err)) {
                    cut_back(fd, size);
                    write_error = err;
                    break;
                }
                size += static_cast<off_t>(r.end - r.begin);
                written(r);
            }
        }
        batch.clear();
        records.clear();
    };

    for (const std::string& source : sources) {
        for_each_line_containing(source, "denied", [&](std::string_view line) {
            if (write_error)
                return;
            const auto stamp = record_stamp(line);
            if (!stamp)
                return;
            if (!stamp_later(*stamp, bound)) {
                if (!same_full_stamp(*stamp, bound))
                    return;
                // A record of the bound's own stamp: new unless the working
                // log already holds this very line (once per copy).
                const auto it = held.find(std::string(line));
                if (it != held.end() && it->second > 0) {
                    --it->second;
                    return;
                }
            }
            Record r;
            r.begin = batch.size();
            if (need_newline)
                batch.push_back('\n');
            need_newline = false;
            r.line = batch.size();
            batch.append(line);
            batch.push_back('\n');
            r.end = batch.size();
            records.push_back(r);
            if (batch.size() >= kBatch)
                flush_batch();
        });
    }
    flush_batch();
    if (write_error)
        return fail(with_errno("cannot be appended to", write_error));
    result.ok = true;
    return result;
}

}  // namespace generator
