// The working log: a private, growing copy of every denial record seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

struct WorkingLogUpdate {
    bool ok = false;           // working log could be read and appended to
    std::size_t appended = 0;  // records appended
    std::size_t denial_lines = 0;  // lines handed to `denials`
};

// Appends the denial records of the audit log that are later than the last
// record of the working log. A missing working log is created empty. Records
// are appended as whole lines; when the disk is full the file is cut back so
// that it ends with the last record that fitted, never with part of a line,
// and the update stops (ok == false).
//
// When `denials` is given, it is called with every line of the updated
// working log that contains "denied", in file order: the earlier lines as
// the working log is read for its last line, then each appended record once
// it is on disk. So one pass over each file does what reading the updated
// working log again would do.
WorkingLogUpdate update_working_log(const std::string& audit_log_path,
                                    const std::string& working_log_path,
                                    const std::function<void(std::string_view)>& denials = {});

}  // namespace generator
