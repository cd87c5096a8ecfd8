// The frame of a generator run: its files, the time window, the catalogue,
// the first-line test of the audit log and the early exits.
#pragma once

#include "generator/containers.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    WorkingLogFailed,   // the working log could not be read, locked or appended to, or an audit log not read
    ModuleUnwritable,   // the module file could not be replaced; it stays as it was
};

// What a run ended with. `error` is one line naming the file and the reason
// ("<path>: <reason>"): for MissingCatalogue and NoAuditLine why the file
// could not be used, for WorkingLogFailed and ModuleUnwritable what failed;
// empty otherwise.
struct RunResult {
    RunResult() = default;
    RunResult(RunOutcome o, std::string e = {}) : outcome(o), error(std::move(e)) {}

    RunOutcome outcome = RunOutcome::Module;
    std::string error;
    // Sentences about lines of the audit logs that could not be read as
    // records, one per file and kind, in file order; quorlin-generate prints
    // each after its name, the dialog shows them in the status line.
    std::vector<std::string> unread;
    // Further lines for standard error (without the program's name).
    std::vector<std::string> messages;
};

inline constexpr const char* kMissingCatalogueMessage = "dravik_interface.csv is missing!!";
inline constexpr const char* kNoAuditLineMessage = "There is no line in this log or not running auditd.";
inline constexpr const char* kPerfectMessage1 = "Your log is perfect !!";
inline constexpr const char* kPerfectMessage2 = "You don't have to configure SELinux policy at all !!";

// The window fixed at the moment of the run: all time, or the last 30
// minutes of `clock` (the system clock when empty).
void fix_time_window(TimeRange& range, const std::function<std::int64_t()>& clock);

// The catalogue, v_engine: one entry per line, newline removed, plus the
// piece after the last newline (empty when the file ends with a newline).
// Nothing when the file cannot be opened or read, with why in *reason when
// given.
std::optional<List> read_catalogue(const std::string& path, std::string* reason = nullptr);

// The first-line test: the audit log or one of its rotated siblings holds at
// least one byte. Otherwise false, with why not for the audit log itself.
bool audit_log_has_line(const std::string& audit_log, std::string& reason);

// The early exits: the message replaces the module file, and the run ends
// with the outcome (or ModuleUnwritable, when the file cannot be replaced).
RunResult exit_missing_catalogue(const Paths& paths, const std::string& reason);
RunResult exit_no_audit_line(const Paths& paths, const std::string& reason);
// The third exit's message may be followed by `tail` (what was set aside).
RunResult exit_perfect(const Paths& paths, std::string_view tail = {});

// The module text replaces the module file: Module, or ModuleUnwritable.
RunResult write_module_file(const std::string& module_file, std::string_view text);

// Replaces the file at `path` by one holding `content`: written to a new
// 0600 file in the same directory, flushed to disk and renamed over `path`.
// Refuses a symbolic link or a non-regular file at `path`. On failure the
// file at `path` is unchanged, no new file is left, and `error` says why.
bool replace_file(const std::string& path, std::string_view content, std::string& error);

}  // namespace generator
