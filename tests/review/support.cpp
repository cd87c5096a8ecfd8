/*
 * Gives the review tests their input and the means to look into the result. Denial lines and a
 * small catalogue go into a temporary folder, the generator runs there and writes a module, and
 * options() then points a review at those files and at the fixture policy, which checkpolicy
 * compiles once per program. The look-ups return pointers into the review they are given, so that
 * review has to outlive them. Failures are recorded as non-fatal test failures, and the look-ups
 * then return null.
 */
#include "tests/review/support.h"

#include "generator/run.h"
#include "tools/catalogue/m4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace reviewtest {

std::string fixtures() { return QUORLIN_REVIEW_FIXTURES; }
std::string include_dir() { return fixtures() + "/include"; }

// The outcome is kept in statics, whether good or bad: tried is set before the compiler runs, so a
// failed attempt is not repeated and later callers get the same reason. The folder is static too,
// because the returned path is used by tests throughout the program.
const std::string& fixture_policy(std::string* why)
{
    static TempDir dir;
    static std::string policy, reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        std::string error;
        const std::string out = dir.file("policy.33");
        const catalogue::WorkFolder work(dir.path());
        const int status = catalogue::run_program({"checkpolicy", "-c", "33", "-o", out, fixtures() + "/policy.conf"},
                                                  work, "checkpolicy.out", "checkpolicy.err", error);
        if (status != 0)
            reason = "checkpolicy could not compile the fixture policy: " + error + read_file(dir.file("checkpolicy.err"));
        else
            policy = out;
    }
    // Written on success as well, where it empties the caller's string.
    if (why)
        *why = reason;
    return policy;
}

// Milliseconds and serial number are the same in each line, so records differ by time and content.
// For example, T0 with read, etc_t and file gives msg=audit(1700000000.100:7), { read }, an etc_t
// target and tclass=file.
std::string denial(std::int64_t time, const std::string& perms, const std::string& target,
                   const std::string& objclass, const std::string& source)
{
    return "type=AVC msg=audit(" + std::to_string(time) + ".100:7): avc:  denied  { " + perms +
           " } for  pid=4242 comm=\"demo\" name=\"x\" scontext=system_u:system_r:" + source +
           ":s0 tcontext=system_u:object_r:" + target + ":s0 tclass=" + objclass + " permissive=0";
}

// The six rules have six different pairs of target and class, so a denial leads to one interface.
// A rule here need not tell all that the interface grants: demo_manage_devlog lists getattr and
// write, while its expansion also gives sys_admin.
std::string fixture_catalogue()
{
    return "apps,demo,demo_rw_etc_files,allow $1 etc_t:file { read write };,\n"
           "apps,demo,demo_manage_devlog,allow $1 devlog_t:sock_file { getattr write };,\n"
           "apps,demo,demo_use_missing,allow $1 etc_t:lnk_file { read };,\n"
           "apps,demo,demo_tunable_write,allow $1 etc_t:dir { getattr search open };,\n"
           "apps,demo,demo_read_config,allow $1 bin_t:dir { search };,\n"
           "apps,demo,demo_unconfined,allow $1 bin_t:file { execute };,\n";
}

GeneratedModule::GeneratedModule(const std::vector<std::string>& audit_lines, bool last_30_minutes, std::int64_t now)
{
    paths.audit_log = dir.file("audit.log");
    paths.catalogue = dir.file("dravik_interface.csv");
    paths.working_log = dir.file("audit_log_mine_must_be_here");
    paths.module_file = dir.file("my_policy_by_quorlin.te");
    std::string log;
    for (const std::string& line : audit_lines)
        log += line + "\n";
    write_file(paths.audit_log, log);
    write_file(paths.catalogue, fixture_catalogue());
    write_file(paths.working_log, "");
    generator::TimeRange range;
    range.log_state = last_30_minutes ? 1 : 0;
    generator::RunOptions run;
    run.paths = paths;
    // The generator gets neither a policy nor an include folder. Both enter with the review,
    // through options().
    run.policy.mode = generator::PolicyChoice::Mode::None;
    run.include_dir.clear();
    // Zero leaves the real clock in place. Any other value fixes the time from which the 30-minute
    // window is counted back.
    if (now)
        run.clock = [now] { return now; };
    EXPECT_EQ(generator::run_generator(run, range).outcome, generator::RunOutcome::Module);
    // Read after the run, because it is the run that fills in the start of the window.
    log_from_time_int = range.log_from_time_int;
}

review::ReviewOptions GeneratedModule::options() const
{
    review::ReviewOptions o;
    o.paths = paths;
    o.log_from_time_int = log_from_time_int;
    o.include_dir = include_dir();
    o.policy = fixture_policy();
    // This folder does not exist, so boolean states come from the policy's defaults and not from
    // the machine that runs the tests.
    o.selinuxfs = dir.file("no-selinuxfs");
    return o;
}

review::Review make(const review::ReviewOptions& options)
{
    review::Review review;
    std::string error;
    EXPECT_TRUE(review::make_review(options, review, error)) << error;
    return review;
}

// The first match wins, so the prefix must be long enough to tell lines apart, such as one that
// includes the class. Do not pass a temporary review, as the result would dangle.
const review::LineReview* line_of(const review::Review& review, const std::string& text)
{
    for (const review::LineReview& l : review.lines)
        if (l.line.text.starts_with(text))
            return &l;
    ADD_FAILURE() << "no module line starts with " << text;
    return nullptr;
}

// Sorted, so tests do not depend on the order in which an interface expands. For a type transition
// the permission field holds the new type, and for a membership it holds the attribute, with no
// target printed.
std::vector<std::string> grant_texts(const review::LineReview& line)
{
    std::vector<std::string> out;
    for (const review::ReviewedGrant& r : line.grants) {
        const review::Grant& g = r.grant;
        std::string text = review::keyword_of(g.kind);
        text += " " + g.source;
        if (!g.target.empty())
            text += " " + g.target + ":" + g.objclass;
        text += " " + g.perm + (g.name.empty() ? "" : " " + g.name);
        out.push_back(text);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Source and kind are not compared, so the first grant with this target, class and permission is
// returned.
const review::ReviewedGrant* grant_of(const review::LineReview& line, const std::string& target,
                                      const std::string& objclass, const std::string& perm)
{
    for (const review::ReviewedGrant& r : line.grants)
        if (r.grant.target == target && r.grant.objclass == objclass && r.grant.perm == perm)
            return &r;
    ADD_FAILURE() << "no grant " << target << ":" << objclass << " " << perm << " in " << line.line.text;
    return nullptr;
}

}  // namespace reviewtest
