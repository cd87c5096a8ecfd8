// Shared set-up of the review tests: the small fixture policy compiled once,
// denial lines, and a generator run in a temporary directory.
#pragma once

#include "tools/review/review.h"
#include "tests/common/test_files.h"
#include "tests/common/test_shell.h"

#include <cstdint>
#include <string>
#include <vector>

namespace reviewtest {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

std::string fixtures();     // tests/review/fixtures
std::string include_dir();  // tests/review/fixtures/include

// The fixture policy compiled with checkpolicy (once per test program), or
// "" with `why` when checkpolicy cannot compile it.
const std::string& fixture_policy(std::string* why = nullptr);

// One kernel denial line of demo_t.
std::string denial(std::int64_t time, const std::string& perms, const std::string& target,
                   const std::string& objclass, const std::string& source = "demo_t");

// The catalogue lines of the fixture interfaces: one per interface, under
// the key its denial gives.
std::string fixture_catalogue();

// A working directory with the audit log, the catalogue and an empty
// working log, after one generator run.
struct GeneratedModule {
    TempDir dir;
    generator::Paths paths;
    std::int64_t log_from_time_int = 0;

    explicit GeneratedModule(const std::vector<std::string>& audit_lines, bool last_30_minutes = false,
                 std::int64_t now = 0);
    std::string module() const { return read_file(paths.module_file); }
    review::ReviewOptions options() const;
};

// The review of a run; fails the test when it cannot be made.
review::Review make(const review::ReviewOptions& options);

// The line review of the first module line whose text starts with `text`.
const review::LineReview* line_of(const review::Review& review, const std::string& text);

// The grants of a line, one text each: "KIND SOURCE TARGET:CLASS PERM" for
// access rules, else the kind and its operands.
std::vector<std::string> grant_texts(const review::LineReview& line);

const review::ReviewedGrant* grant_of(const review::LineReview& line, const std::string& target,
                                      const std::string& objclass, const std::string& perm);

}  // namespace reviewtest
