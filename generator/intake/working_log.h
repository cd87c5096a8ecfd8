// The working log: a private, growing copy of every denial record seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace generator {

// The audit stamp of a line: the first "(" followed by ten digits, and when
// ".MILLIS:SERIAL" follows directly, those two numbers too.
struct Stamp {
    std::int64_t seconds = 0;
    bool full = false;
    std::uint64_t millis = 0;
    std::uint64_t serial = 0;
};

std::optional<Stamp> record_stamp(std::string_view line);

// True when `record` is later than `bound`: by seconds, millis, serial where
// both carry the full stamp, by seconds alone otherwise.
bool stamp_later(const Stamp& record, const Stamp& bound);

// True when both carry the full stamp and it is the same.
bool same_full_stamp(const Stamp& a, const Stamp& b);

// The files denial records are read from, in reading order: the rotated
// siblings of the audit log (its path plus ".9" down to ".1", each only if
// it is a regular file), then the audit log itself.
std::vector<std::string> audit_sources(const std::string& audit_log_path);

// An open file descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept;
    void reset() noexcept;

private:
    int fd_ = -1;
};

// What a run passed over in one file it read.
struct UnreadLines {
    std::string file;            // the path as opened
    std::size_t unstamped = 0;   // lines with "denied" but no "(" and ten digits: never records
    bool interpreted = false;    // one of them holds an interpreted stamp (scan::interpreted_stamp)
    std::size_t over_long = 0;   // lines longer than kLongestRecord: never records
};

// The sentences that say so, in order: for each file the stamp sentence,
// then the length sentence, each only where there is something to say.
std::vector<std::string> unread_sentences(const std::vector<UnreadLines>& unread);

struct WorkingLogUpdate {
    bool ok = false;               // read whole, and every new record appended
    std::string error;             // when !ok: "<working log or audit source>: <reason>"
    std::size_t appended = 0;      // records appended
    std::size_t denial_lines = 0;  // lines handed to `denials`
    bool fragment_removed = false; // an interrupted append was cut off first
    // When ok: the audit logs read that hold lines that are no records, in
    // reading order, then the working log when it holds over-long lines.
    std::vector<UnreadLines> unread;
    // The working log, open and exclusively locked (flock) until this is
    // destroyed or reset, so that the caller can finish its run under the lock.
    Fd lock;
};

// Appends to the working log the denial records of audit_sources() that are
// new. Only whole lines are copied.
//
// A record is a whole line of a source that contains "denied", carries "("
// and ten digits and is at most kLongestRecord bytes long. Longer lines, in
// the sources and in the working log, are skipped as they stream: never
// held whole, copied or handed on.
//
// The working log is opened without following a symbolic link (created 0600
// when missing) and locked exclusively: a second update waits for the first.
// A working log that is not a regular file, cannot be read or cannot be
// appended to gives ok == false with the reason; on a full disk the records
// that fitted stay, whole, and the file never ends with part of a line.
//
// Which records are new: the anchor is the working log's last record (a
// note, a cut-off piece or an over-long line after it is passed over), and
// k the number of its copies at the end of the working log's records. The
// sources are searched from the newest to the oldest for the first that
// holds the anchor; in it, the first run of consecutive records equal to
// the anchor (m copies) is taken, and every record after its min(k, m)-th
// copy is appended: the rest of that source, then each newer source whole.
// Older sources are not read. A working log without a record takes every
// record. When no source holds the anchor, the bound is the stamp of the
// last line: a later record is new, and a record with the same full stamp
// is new unless the working log's trailing lines of that stamp already hold
// that very line (each copy counts once).
//
// A source whose read fails before the anchor is found gives ok == false
// with its name and the reason, and nothing is appended; one that fails
// while records are appended keeps those read before the failure.
//
// An unterminated last line that is the beginning of a denial line of one
// of the sources is the rest of an interrupted append: it is cut off. Any
// other unterminated last line (a note written by hand) stays, and the first
// appended record starts a line of its own.
//
// When `denials` is given, it is called with every line of the updated
// working log that contains "denied", in file order: the earlier lines as the
// working log is read, then each appended record once it is on disk.
WorkingLogUpdate update_working_log(const std::string& audit_log_path,
                                    const std::string& working_log_path,
                                    const std::function<void(std::string_view)>& denials = {});

}  // namespace generator
