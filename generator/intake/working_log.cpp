#include "generator/intake/working_log.h"

#include "generator/chars.h"
#include "generator/files.h"
#include "generator/intake/line_reader.h"
#include "generator/intake/scanners.h"
#include "generator/pattern.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace generator {

namespace {

// The rotated siblings of the audit log: its path plus ".1" to ".9".
constexpr int kRotated = 9;

std::string rotated(const std::string& audit_log_path, int i) { return audit_log_path + "." + std::to_string(i); }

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
// in one of the files: what an append cut short leaves behind. (Appended
// lines are records, so lines too long to be one are passed over.)
bool begins_a_denial_line(std::string_view piece, const std::vector<std::string>& sources)
{
    for (const std::string& source : sources) {
        const Fd fd(open_regular_file(source));
        if (fd.get() < 0)
            continue;
        bool found = false;
        scan_lines_containing(fd.get(), 0, "denied", kLongestRecord, [&](const ScannedLine& line) {
            found = !line.over_long && line.text.substr(0, piece.size()) == piece;
            return !found;
        });
        if (found)
            return true;
    }
    return false;
}

// A line with "(" and ten digits: a record, when it holds "denied" too.
bool has_stamp(std::string_view line) { return scan::ten_digits_after(line, "(").has_value(); }

// A line of a source that is no record, counted in `u`.
void count_unread(UnreadLines& u, const ScannedLine& line)
{
    if (line.over_long) {
        ++u.over_long;
        return;
    }
    ++u.unstamped;
    if (!u.interpreted && scan::interpreted_stamp(line.text))
        u.interpreted = true;
}

void add_counts(UnreadLines& to, const UnreadLines& from)
{
    to.unstamped += from.unstamped;
    to.interpreted = to.interpreted || from.interpreted;
    to.over_long += from.over_long;
}

// The copies of each line of the working log's trailing run of lines that
// share the last line's full stamp.
using HeldLines = std::unordered_map<std::string, std::size_t>;

// One update, step by step: the working log locked and read (its anchor
// found on the way), an interrupted append cut off, the sources searched for
// the anchor (or the bound found), the new records appended.
class Update {
public:
    Update(const std::string& audit_log_path, const std::string& working_log_path,
           const std::function<void(std::string_view)>& denials)
        : audit_log_path_(audit_log_path), working_log_path_(working_log_path), denials_(denials)
    {
    }

    WorkingLogUpdate run() &&
    {
        if (lock_and_read() && settle_tail()) {
            open_sources();
            if (find_start())
                append_new_records();
        }
        if (result_.ok)
            collect_unread();
        return std::move(result_);
    }

private:
    bool fail(const std::string& reason)
    {
        result_.ok = false;
        result_.error = file_message(working_log_path_, reason);
        return false;
    }

    // A line of the working log that is on disk: handed on when it is a
    // denial line. True when it is one.
    bool hand_on(std::string_view line)
    {
        if (find_text(line, "denied") == std::string_view::npos)
            return false;
        hand_on_denial(line);
        return true;
    }

    // A line that holds "denied": counted and handed on.
    void hand_on_denial(std::string_view line)
    {
        if (denials_) {
            ++result_.denial_lines;
            denials_(line);
        }
    }

    // A whole line of the working log, on the first read: handed on, and
    // when it is a record, the anchor follows it.
    void take_working_line(std::string_view line, off_t end)
    {
        bound_end_ = end;
        if (!hand_on(line) || !has_stamp(line))
            return;
        if (anchor_copies_ > 0 && line == anchor_) {
            ++anchor_copies_;
        } else {
            anchor_.assign(line);
            anchor_copies_ = 1;
        }
    }

    // Opens and locks the working log and reads it whole; its lines are
    // handed on as they pass, the piece after the last line feed is kept.
    bool lock_and_read()
    {
        std::string reason;
        fd_ = open_working_log(working_log_path_, reason);
        if (fd_ < 0)
            return fail(reason);
        result_.lock = Fd(fd_);
        const LinesRead read = read_lines(fd_, kLongestRecord, [&](std::string_view line, off_t end) {
            take_working_line(line, end);
        }, &tail_);
        if (!read.ok)
            return fail(with_errno("cannot be read", read.error));
        whole_ = read.whole;
        size_ = whole_;
        working_over_long_ = read.over_long;
        if (read.tail_over_long) {
            // Too long to be a record or the rest of one: it stays, unread.
            size_ = read.end;
            need_newline_ = true;
        }
        // Under the lock: a rotation while another run held it is seen.
        sources_ = audit_sources(audit_log_path_);
        return true;
    }

    // An unterminated last piece that begins a denial line of a source is a
    // record cut short by a crash: it is cut off and appended again, whole.
    // Anything else (a note without a line feed) stays, is a line like any
    // other, and the first appended record starts a line of its own.
    bool settle_tail()
    {
        if (tail_.empty())
            return true;
        if (begins_a_denial_line(tail_, sources_)) {
            if (!cut_back(fd_, whole_))
                return fail(with_errno("cannot be appended to", errno));
            result_.fragment_removed = true;
            tail_.clear();
            return true;
        }
        size_ += static_cast<off_t>(tail_.size());
        need_newline_ = true;
        hand_on(tail_);
        return true;
    }

    // Where the new records start: after the anchor in the newest source
    // that holds it, at the first record of the oldest source otherwise.
    // Without the anchor in any source, the bound decides.
    bool find_start()
    {
        counted_.assign(sources_open_.size(), false);
        if (anchor_copies_ == 0)
            return true;
        for (std::size_t i = sources_open_.size(); i-- > 0;) {
            off_t after = 0;
            int read_error = 0;
            if (!search_anchor(i, after, read_error)) {
                result_.error = file_message(sources_open_[i].path, with_errno("cannot be read", read_error));
                return false;
            }
            if (after > 0) {
                start_source_ = i;
                start_offset_ = after;
                return true;
            }
            counted_[i] = true;
        }
        bounded_ = true;
        return find_bound();
    }

    // Reads source i for the first run of records equal to the anchor and
    // sets `after` to the end of its min(k, m)-th copy (0: not there). The
    // lines it passes that are no records are counted, up to `after`: the
    // rest of the source is read again, and counted then.
    bool search_anchor(std::size_t i, off_t& after, int& read_error)
    {
        std::size_t copies = 0;
        UnreadLines pending;
        const bool ok = scan_lines_containing(sources_open_[i].fd.get(), 0, "denied", kLongestRecord,
                                              [&](const ScannedLine& line) {
            if (!line.over_long && line.text == anchor_) {
                ++copies;
                after = line.end;
                add_counts(unread_[i], pending);
                pending = {};
                return copies < anchor_copies_;
            }
            if (line.over_long || !has_stamp(line.text)) {
                count_unread(pending, line);
                return true;
            }
            return copies == 0;  // another record ends the run
        }, &read_error);
        if (ok && copies == 0)
            add_counts(unread_[i], pending);
        return ok;
    }

    // The bound is the stamp of the last line (0: every record is later).
    // With a full stamp, the trailing lines that share it are read again
    // from the end of the file: a record of that stamp is new unless one of
    // them is that very line.
    bool find_bound()
    {
        bool last = true;
        const auto take = [&](std::string_view line) {
            const std::optional<Stamp> stamp = record_stamp(line);
            if (last) {
                last = false;
                if (stamp)
                    bound_ = *stamp;
                if (!bound_.full)
                    return false;
            } else if (!stamp || !same_full_stamp(*stamp, bound_)) {
                return false;
            }
            ++held_[std::string(line)];
            return true;
        };
        if (!tail_.empty() && !take(tail_))
            return true;
        if (!read_lines_backwards(fd_, bound_end_, take, kLongestRecord))
            return fail(with_errno("cannot be read", errno));
        return true;
    }

    // Whole records are gathered and appended in batches with one write each
    // (one write per record costs a system call per denial on big logs).
    // When a batch does not fit, the file is cut back to its size before the
    // batch and the batch is retried record by record, so the working log
    // ends with every record that fitted and never with a partial line.
    // Records that are on disk are handed on as lines of the working log.
    //
    // A source whose read fails part way ends the update with the records
    // before the failure: a record after it, or of a later source, would
    // become the anchor past the records that were not read, and they would
    // never be taken. (A source that does not open, such as an audit log
    // not created yet after a rotation, is passed over.)
    void append_new_records()
    {
        const std::string* unread = nullptr;
        int read_error = 0;
        for (std::size_t i = start_source_; i < sources_open_.size(); ++i) {
            const off_t from = i == start_source_ ? start_offset_ : 0;
            scan_lines_containing(sources_open_[i].fd.get(), from, "denied", kLongestRecord,
                                  [&](const ScannedLine& line) {
                if (line.over_long || !has_stamp(line.text)) {
                    if (!counted_[i])
                        count_unread(unread_[i], line);
                } else if (!write_error_ && is_new(line.text)) {
                    add_to_batch(line.text);
                }
                return true;
            }, &read_error);
            if (read_error) {
                unread = &sources_open_[i].path;
                break;
            }
        }
        flush_batch();
        if (write_error_) {
            fail(with_errno("cannot be appended to", write_error_));
            return;
        }
        if (unread) {
            result_.error = file_message(*unread, with_errno("cannot be read", read_error));
            return;
        }
        result_.ok = true;
    }

    void collect_unread()
    {
        for (const UnreadLines& u : unread_)
            if (u.unstamped > 0 || u.over_long > 0)
                result_.unread.push_back(u);
        if (working_over_long_ > 0)
            result_.unread.push_back({working_log_path_, 0, false, working_over_long_});
    }

    struct Source {
        std::string path;
        Fd fd;
    };

    // The files of audit_sources(), open, in reading order. Opened all
    // before any is read, so that a rotation while they are read changes
    // nothing; and newest first, each file once: a rotation while they are
    // opened moves a file from its name to the next higher one, which is
    // opened later, so no file is passed over.
    void open_sources()
    {
        std::vector<std::pair<dev_t, ino_t>> files;
        const auto add = [&](const std::string& path) {
            Fd fd(open_regular_file(path));
            struct stat st {};
            if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
                return;
            const std::pair<dev_t, ino_t> file(st.st_dev, st.st_ino);
            if (std::find(files.begin(), files.end(), file) != files.end())
                return;
            files.push_back(file);
            sources_open_.push_back({path, std::move(fd)});
        };
        add(audit_log_path_);
        for (int i = 1; i <= kRotated; ++i)
            add(rotated(audit_log_path_, i));
        std::reverse(sources_open_.begin(), sources_open_.end());
        for (const Source& source : sources_open_)
            unread_.push_back({source.path, 0, false, 0});
    }

    // A record after the start: new, unless the bound decides and says no.
    bool is_new(std::string_view line)
    {
        if (!bounded_)
            return true;
        const std::optional<Stamp> stamp = record_stamp(line);
        if (!stamp)
            return false;
        if (stamp_later(*stamp, bound_))
            return true;
        if (!same_full_stamp(*stamp, bound_))
            return false;
        // A record of the bound's own stamp: new unless the working log
        // already holds this very line (once per copy).
        const auto it = held_.find(std::string(line));
        if (it == held_.end() || it->second == 0)
            return true;
        --it->second;
        return false;
    }
    struct Record {
        std::size_t begin, line, end;  // record, its line (after a leading line feed), end
    };

    void add_to_batch(std::string_view line)
    {
        Record r;
        r.begin = batch_.size();
        if (need_newline_)
            batch_.push_back('\n');
        need_newline_ = false;
        r.line = batch_.size();
        batch_.append(line);
        batch_.push_back('\n');
        r.end = batch_.size();
        records_.push_back(r);
        if (batch_.size() >= kBatch)
            flush_batch();
    }

    // An appended record is on disk; it holds "denied", as every record taken.
    void written(const Record& r)
    {
        ++result_.appended;
        hand_on_denial(std::string_view(batch_).substr(r.line, r.end - 1 - r.line));
    }

    void flush_batch()
    {
        if (batch_.empty() || write_error_)
            return;
        int err = 0;
        if (write_all(fd_, batch_, &err)) {
            size_ += static_cast<off_t>(batch_.size());
            for (const Record& r : records_)
                written(r);
        } else if (!cut_back(fd_, size_)) {
            // The part of the batch that was written stays (the next run
            // cuts it off); a record appended now would run on from it.
            write_error_ = err;
        } else {
            for (const Record& r : records_) {
                if (!write_all(fd_, std::string_view(batch_).substr(r.begin, r.end - r.begin), &err)) {
                    cut_back(fd_, size_);
                    write_error_ = err;
                    break;
                }
                size_ += static_cast<off_t>(r.end - r.begin);
                written(r);
            }
        }
        batch_.clear();
        records_.clear();
    }

    static constexpr std::size_t kBatch = 256 * 1024;

    const std::string& audit_log_path_;
    const std::string& working_log_path_;
    const std::function<void(std::string_view)>& denials_;
    std::vector<std::string> sources_;  // their names, for the cut-off test
    std::vector<Source> sources_open_;
    std::vector<UnreadLines> unread_;   // of each open source
    std::vector<bool> counted_;         // source read whole by the anchor search, and counted
    std::size_t working_over_long_ = 0;
    WorkingLogUpdate result_;
    int fd_ = -1;               // held open by result_.lock
    off_t whole_ = 0;           // bytes of the lines that end in a line feed
    off_t bound_end_ = 0;       // end of the last of them that is not too long
    std::string tail_;          // the piece after the last line feed, while it stays
    off_t size_ = 0;            // the size of the file as far as it is known good
    bool need_newline_ = false;
    std::string anchor_;        // the last record
    std::size_t anchor_copies_ = 0;  // k: its copies at the end of the records
    std::size_t start_source_ = 0;
    off_t start_offset_ = 0;
    bool bounded_ = false;      // no source holds the anchor: the bound decides
    Stamp bound_;
    HeldLines held_;
    std::string batch_;
    std::vector<Record> records_;
    int write_error_ = 0;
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
    const auto m = scan::ten_digits_after(line, "(");
    if (!m)
        return std::nullopt;
    Stamp s;
    s.seconds = scan::ten_digit_seconds(*m);
    // The full stamp: ".MILLIS:SERIAL" right after the ten digits.
    std::size_t i = static_cast<std::size_t>(m->data() - line.data()) + m->size();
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
    for (int i = kRotated; i >= 1; --i) {
        const std::string sibling = rotated(audit_log_path, i);
        struct stat st {};
        if (::stat(sibling.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            sources.push_back(sibling);
    }
    sources.push_back(audit_log_path);
    return sources;
}

std::vector<std::string> unread_sentences(const std::vector<UnreadLines>& unread)
{
    std::vector<std::string> sentences;
    for (const UnreadLines& u : unread) {
        if (u.unstamped > 0) {
            std::string s = u.file + ": " + std::to_string(u.unstamped) +
                            " lines with \"denied\" carry no audit(SECONDS.MILLISECONDS:SERIAL) stamp and were not read";
            if (u.interpreted)
                s += " (interpreted ausearch output? ausearch --raw gives what quorlin reads)";
            sentences.push_back(std::move(s));
        }
        if (u.over_long > 0)
            sentences.push_back(u.file + ": " + std::to_string(u.over_long) + " lines longer than " +
                                std::to_string(kLongestRecord) + " bytes are not records and were not read");
    }
    return sentences;
}

WorkingLogUpdate update_working_log(const std::string& audit_log_path,
                                    const std::string& working_log_path,
                                    const std::function<void(std::string_view)>& denials)
{
    return Update(audit_log_path, working_log_path, denials).run();
}

}  // namespace generator
