// One generator run: time window, file handling, early exits, stage order.
#pragma once

#include "../containers.h"

#include <cstdint>
#include <functional>
#include <string>

namespace generator {

// The files of a run. Defaults are the program's fixed names; tests and the
// headless program pass others.
struct Paths {
    std::string audit_log = "/var/log/audit/audit.log";
    std::string catalogue = "./dravik_interface.csv";
    std::string working_log = "./audit_log_mine_must_be_here";
    std::string module_file = "./my_policy_by_quorlin.te";
};

// Time-range state. log_state: 0 = all time, 1 = the last 30 minutes.
// log_from_time_int: lower bound in seconds since the epoch (0 = none); 64-bit
// so that record times past 2038 compare correctly.
struct TimeRange {
    std::int32_t log_state = 0;
    std::int64_t log_from_time_int = 0;

    void set_time_all() { log_state = 0; }
    void set_time() { log_state = 1; }
    std::int64_t set_time_all_real();
    // Clock minus 1800 seconds; `now` defaults to the system clock.
    std::int64_t set_time_real();
    std::int64_t set_time_real(std::int64_t now);
};

// The process-wide time-range state (the dialog's slots act on it).
TimeRange& process_time_range();

enum class RunOutcome {
    Module,             // module source written
    MissingCatalogue,   // exit 1
    NoAuditLine,        // exit 2
    Perfect,            // exit 3
    ModuleUnwritable,   // step 6 failed: nothing written, nothing to show
};

inline constexpr const char* kMissingCatalogueMessage = "dravik_interface.csv is missing!!";
inline constexpr const char* kNoAuditLineMessage = "There is no line in this log or not running auditd.";
inline constexpr const char* kPerfectMessage1 = "Your log is perfect !!";
inline constexpr const char* kPerfectMessage2 = "You don't have to configure SELinux policy at all !!";

struct RunOptions {
    Paths paths;
    // Seconds since the epoch; the system clock when empty.
    std::function<std::int64_t()> clock;
};

// One run, exactly what the green button does, up to (not including) showing
// the module file. Every outcome but ModuleUnwritable is followed by showing
// the module file.
RunOutcome run_generator(const RunOptions& options, TimeRange& range);

// Catalogue read into v_engine: one entry per line, newline removed, plus the
// piece after the last newline (empty when the file ends with a newline).
// False when the file cannot be opened.
bool read_catalogue(const std::string& path, List& v_engine);

// Whole content of a file, or false when it cannot be opened for reading.
bool read_whole_file(const std::string& path, std::string& content);

}  // namespace generator
