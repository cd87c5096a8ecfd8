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
                                    const std::string& working_log_path,
                                    const std::function<void(std::string_view)>& denials)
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
        if (denials && find_text(line, "denied") != std::string_view::npos) {
            ++result.denial_lines;
            denials(line);
        }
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
    // Records that are on disk are handed on as lines of the working log.
    std::string batch;
    struct Record {
        std::size_t begin, line, end;  // record, its line (after a leading line feed), end
    };
    std::vector<Record> records;
    constexpr std::size_t kBatch = 256 * 1024;

    auto written = [&](const Record& r) {
        ++result.appended;
        if (denials) {
            ++result.denial_lines;
            denials(std::string_view(batch).substr(r.line, r.end - 1 - r.line));
        }
    };
    auto flush_batch = [&]() {
        if (batch.empty() || failed)
            return;
        if (write_once(fd, batch)) {
            size += static_cast<off_t>(batch.size());
            for (const Record& r : records)
                written(r);
        } else {
            cut_back(fd, size);
            for (const Record& r : records) {
                if (!write_once(fd, batch.substr(r.begin, r.end - r.begin))) {
                    cut_back(fd, size);
                    failed = true;
                    break;
                }
                size += static_cast<off_t>(r.end - r.begin);
                written(r);
            }
        }
        batch.clear();
        records.clear();
    };

    for_each_line_containing(audit_log_path, "denied", [&](std::string_view line) {
        if (failed)
            return;
        const auto stamp = record_stamp(line);
        if (!stamp)
            return;
        if (!stamp_later(*stamp, bound))
            return;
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
    flush_batch();
    ::close(fd);
    result.ok = !failed;
    return result;
}


}  // namespace generator
