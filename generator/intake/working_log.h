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

struct WorkingLogUpdate {
    bool ok = false;               // read whole, and every new record appended
    std::string error;             // when !ok: "<working log or audit source>: <reason>"
    std::size_t appended = 0;      // records appended
    std::size_t denial_lines = 0;  // lines handed to `denials`
    bool fragment_removed = false; // an interrupted append was cut off first
    // The working log, open and exclusively locked (flock) until this is
    // destroyed or reset, so that the caller can finish its run under the lock.
    Fd lock;
};

// Appends to the working log the denial records of audit_sources() that are
// newer than its last record. Only whole lines are copied.
//
// The working log is opened without following a symbolic link (created 0600
// when missing) and locked exclusively: a second update waits for the first.
// A working log that is not a regular file, cannot be read or cannot be
// appended to gives ok == false with the reason; on a full disk the records
// that fitted stay, whole, and the file never ends with part of a line. A
// source whose read fails part way gives ok == false with its name and the
// reason; the records read before the failure are appended.
//
// Bound: the stamp of the last line. A record with the same full stamp is
// appended unless the working log's trailing lines of that stamp already
// hold that very line (each copy counts once). An unterminated last line
// that is the beginning of a denial line of one of the sources is the rest
// of an interrupted append: it is cut off and the bound comes from the line
// before it. Any other unterminated last line (a note written by hand) stays,
// and sets the bound like any last line.
//
// When `denials` is given, it is called with every line of the updated
// working log that contains "denied", in file order: the earlier lines as the
// working log is read, then each appended record once it is on disk.
WorkingLogUpdate update_working_log(const std::string& audit_log_path,
                                    const std::string& working_log_path,
                                    const std::function<void(std::string_view)>& denials = {});

}  // namespace generator
