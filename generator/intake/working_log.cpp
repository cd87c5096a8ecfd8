#include "working_log.h"

#include "../pattern.h"

#include "line_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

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

// write() the whole buffer in one call; a short or failed write is a failure.
bool write_once(int fd, const std::string& data)
{
    for (;;) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        return n == static_cast<ssize_t>(data.size());
    }
}

// Cuts the file back to `size` after a failed append.
void cut_back(int fd, off_t size)
{
    while (::ftruncate(fd, size) != 0 && errno == EINTR) {
    }
}

}  // namespace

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

WorkingLogUpdate update_working_log(const std::string& audit_log_path,
                                    const std::string& working_log_path)
{
    WorkingLogUpdate result;

    // A missing working log starts empty.
    {
        const int fd = ::open(working_log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }

    // The last line of the working log sets the bound.
    std::string last_line;
    bool have_last = false;
    const FileLines wl = for_each_line(working_log_path, [&](std::string_view line) {
        last_line.assign(line);
        have_last = true;
    });
    if (!wl.opened)
        return result;
    Stamp bound;  // 0: every record is later
    if (have_last) {
        if (const auto s = record_stamp(last_line))
            bound = *s;
    }

    const int fd = ::open(working_log_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return result;
    }
    off_t size = st.st_size;
    // A last line without its line feed (edited by hand) gets one before the
    // first appended record, so the record starts a line of its own.
    bool need_newline = size > 0 && !wl.ends_with_newline;
    bool failed = false;

    // Whole records are gathered and appended in batches with one write each
    // (one write per record costs a system call per denial on big logs).
    // When a batch does not fit, the file is cut back to its size before the
    // batch and the batch is retried record by record, so the working log
    // ends with every record that fitted and never with a partial line.
    std::string batch;
    std::vector<std::size_t> ends;  // end of each record within the batch
    constexpr std::size_t kBatch = 256 * 1024;

    auto flush_batch = [&]() {
        if (batch.empty() || failed)
            return;
        if (write_once(fd, batch)) {
            size += static_cast<off_t>(batch.size());
            result.appended += ends.size();
        } else {
            cut_back(fd, size);
            std::size_t begin = 0;
            for (const std::size_t end : ends) {
                const std::string one = batch.substr(begin, end - begin);
                if (!write_once(fd, one)) {
                    cut_back(fd, size);
                    failed = true;
                    break;
                }
                size += static_cast<off_t>(one.size());
                ++result.appended;
                begin = end;
            }
        }
        batch.clear();
        ends.clear();
    };

    for_each_line(audit_log_path, [&](std::string_view line) {
        if (failed)
            return;
        if (find_text(line, "denied") == std::string_view::npos)
            return;
        const auto stamp = record_stamp(line);
        if (!stamp)
            return;
        if (!stamp_later(*stamp, bound))
            return;
        if (need_newline)
            batch.push_back('\n');
        need_newline = false;
        batch.append(line);
        batch.push_back('\n');
        ends.push_back(batch.size());
        if (batch.size() >= kBatch)
            flush_batch();
    });
    flush_batch();
    ::close(fd);
    result.ok = !failed;
    return result;
}

std::size_t collect_denial_lines(const std::string& working_log_path,
                                 const std::function<void(std::string_view)>& sink)
{
    std::size_t count = 0;
    for_each_line(working_log_path, [&](std::string_view line) {
        if (find_text(line, "denied") != std::string_view::npos) {
            ++count;
            sink(line);
        }
    });
    return count;
}

}  // namespace generator
