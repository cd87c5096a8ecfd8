// The command lines of quorlin-generate and quorlin-catalogue: every option
// form (FILE as the next argument or after "="), missing values, unknown
// options, repeated options, --help and --version, with their exact
// messages and exit statuses.
#include "tests/tools/helpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using toolstest::read_file;
using toolstest::TempDir;

namespace {

using Outcome = testsupport::ProgramRun;

// In `dir`: a FIFO, a folder, and links to a FIFO, to a regular file and to
// the folder.
void odd_files(const TempDir& dir)
{
    // The ASSERT macros return from the function they stand in, which must therefore be void. A
    // failure here ends odd_files but not the test that called it.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.file("folder"));
    // The target is relative and so resolved in the folder of the link, wherever the temporary
    // folder lies.
    std::filesystem::create_symlink("fifo", dir.file("fifo-link"));
    // log-link leads to a real audit log in the source tree. It passes as a regular file, yet it
    // is neither a folder nor a binary policy, which lets the tests tell "wrong kind of file" from
    // "wrong content".
    std::filesystem::create_symlink(std::string(QUORLIN_SOURCE_DIR) + "/tests/generator/fixtures/audit_buildable.log",
                                    dir.file("log-link"));
    std::filesystem::create_directory_symlink("folder", dir.file("folder-link"));
}

// Runs PROGRAM ARGS... in `dir`, times in UTC.
Outcome run(const std::string& program, const std::vector<std::string>& args, const TempDir& dir)
{
    // Starting in the temporary folder lets the tests use bare names such as fifo, which then
    // appear unchanged in the messages, and puts my_policy_by_quorlin.te where the tests read it.
    // The two output streams come back apart, as check() needs.
    return toolstest::run_in(dir.path(), program, args, "TZ=UTC");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What standard output must hold: exactly `text` (Exact), start with it,
// contain it, or not contain it.
enum class Out { Exact, Starts, Has, Lacks };

// One command line and what it must give. An empty `out` demands silence only with Exact: Starts
// and Has would accept any output with it, and Lacks would fail on any, since the empty text is
// found in every string.
struct Case {
    const char* name;
    std::vector<std::string> args;
    // 64, 69 and 74 in these tests are EX_USAGE, EX_UNAVAILABLE and EX_IOERR of sysexits.h. The
    // generator ends with 2 when its log is missing, and the catalogue program with 1 when the
    // build fails.
    int status;
    std::string err;  // standard error, exactly
    Out out_check;
    std::string out;
};

void check(const Case& c, const Outcome& o)
{
    // The trace adds the name of the row to each failure below. The checks are EXPECTs, so one run
    // shows a wrong status, wrong messages and wrong output together; output is cut to 400
    // characters in the failure text, as a module can be long.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err, c.err);
    switch (c.out_check) {
    case Out::Exact: EXPECT_EQ(o.out, c.out); break;
    case Out::Starts: EXPECT_TRUE(o.out.starts_with(c.out)) << o.out.substr(0, 400); break;
    case Out::Has: EXPECT_TRUE(contains(o.out, c.out)) << o.out.substr(0, 400); break;
    case Out::Lacks: EXPECT_FALSE(contains(o.out, c.out)) << o.out.substr(0, 400); break;
    }
}

const std::string kSource = QUORLIN_SOURCE_DIR;
const std::string kVersion = QUORLIN_PROJECT_VERSION;

TEST(ProgramOptions, Generate)
{
    const std::string g = "quorlin-generate: ";
    const std::string log = kSource + "/tests/generator/fixtures/audit_buildable.log";
    // This folder has interface files, so a review can be made with it. The rows that give the
    // empty "folder" instead end with 69: after --review the module has still been printed, hence
    // the banner, while --review-only leaves standard output empty.
    const std::string headers = kSource + "/tests/review/fixtures/include";
    // This goes to standard output even when the log is missing; the reason goes to standard error
    // and the status is 2.
    const std::string no_line = "There is no line in this log or not running auditd.\n";
    const std::string banner = "####################################################\n";
    // An interface folder without interface files: the review cannot be made.
    const std::string unreviewable = g + "cannot review the module: no interface files (*.if) below folder\n";
    // Only a warning: the generator goes on without the policy, so the rows that expect this text
    // expect status 0 as well.
    const std::string unread_policy = g + "cannot read the policy /nonexistent/p (missing): nothing is set aside\n";
    // The rows fix an order. Arguments are taken from left to right, and the first bad option,
    // missing value or --help decides. Files and folders are looked at only after that:
    // "--audit-log=fifo --frobnicate" complains about the option, "--audit-log=fifo --help" prints
    // the usage, and a FIFO replaced by a later --audit-log is not complained about. An option
    // that needs a value takes the next argument even if it looks like an option, so "--audit-log
    // --help" looks for a file named --help.
    const Case cases[] = {
        {"help", {"--help"}, 0, "", Out::Starts, "Usage: quorlin-generate [--audit-log FILE] [--last-30-minutes]\n"},
        {"help before a bad option", {"--help", "--frobnicate"}, 0, "", Out::Starts, "Usage: quorlin-generate "},
        {"bad option before help", {"--frobnicate", "--help"}, 64, g + "unknown option '--frobnicate' (try --help)\n",
         Out::Exact, ""},
        {"version", {"--version"}, 0, "", Out::Exact, "quorlin-generate " + kVersion + "\n"},
        {"flag with a value", {"--last-30-minutes=1"}, 64, g + "unknown option '--last-30-minutes=1' (try --help)\n",
         Out::Exact, ""},
        {"--review with a value", {"--review=1"}, 64, g + "unknown option '--review=1' (try --help)\n", Out::Exact, ""},
        {"--help with a value", {"--help=1"}, 64, g + "unknown option '--help=1' (try --help)\n", Out::Exact, ""},
        {"a word", {"audit.log"}, 64, g + "unknown option 'audit.log' (try --help)\n", Out::Exact, ""},
        {"--audit-log without a value", {"--audit-log"}, 64, g + "--audit-log needs a file name\n", Out::Exact, ""},
        {"--review-format without a value", {"--review-format"}, 64, g + "--review-format needs a value\n",
         Out::Exact, ""},
        {"--review-policy without a value", {"--review-policy"}, 64, g + "--review-policy needs a value\n",
         Out::Exact, ""},
        {"--review-include-dir without a value", {"--review-include-dir"}, 64,
         g + "--review-include-dir needs a value\n", Out::Exact, ""},
        {"--review-format=xml", {"--review-format=xml"}, 64, g + "--review-format is text or tsv\n", Out::Exact, ""},
        {"--review-format xml", {"--review-format", "xml"}, 64, g + "--review-format is text or tsv\n", Out::Exact,
         ""},
        {"a bad format before a bad option", {"--review-format=xml", "--frobnicate"}, 64,
         g + "--review-format is text or tsv\n", Out::Exact, ""},
        {"--audit-log FILE", {"--audit-log", "/nonexistent/a.log"}, 2, g + "/nonexistent/a.log: missing\n",
         Out::Exact, no_line},
        {"--audit-log=FILE", {"--audit-log=/nonexistent/a.log"}, 2, g + "/nonexistent/a.log: missing\n", Out::Exact,
         no_line},
        {"--audit-log= is an empty name", {"--audit-log="}, 2, g + ": missing\n", Out::Exact, no_line},
        {"the value is the next argument whatever it is", {"--audit-log", "--help"}, 2, g + "--help: missing\n",
         Out::Exact, no_line},
        {"the last --audit-log counts", {"--audit-log=/nonexistent/a.log", "--audit-log", "/nonexistent/b.log"}, 2,
         g + "/nonexistent/b.log: missing\n", Out::Exact, no_line},
        {"--review without a module", {"--review", "--audit-log", "/nonexistent/a.log"}, 2,
         g + "/nonexistent/a.log: missing\n" + g + "no module to review\n", Out::Exact, no_line},
        {"a format alone asks for the review", {"--review-format=tsv", "--audit-log", "/nonexistent/a.log"}, 2,
         g + "/nonexistent/a.log: missing\n" + g + "no module to review\n", Out::Exact, no_line},
        {"--review-policy alone does not", {"--review-policy=/nonexistent/p", "--audit-log", "/nonexistent/a.log"}, 2,
         g + "/nonexistent/a.log: missing\n", Out::Exact, no_line},
        {"the module", {"--audit-log", log, "--no-policy"}, 0, "", Out::Has,
         "\nallow httpd_t user_home_t:file { open read };\n"},
        {"--last-30-minutes", {"--audit-log", log, "--last-30-minutes", "--no-policy"}, 0, "", Out::Lacks, "\nallow "},
        {"--policy with --no-policy", {"--policy", "/nonexistent/p", "--no-policy"}, 64,
         g + "--policy and --no-policy exclude each other\n", Out::Exact, ""},
        {"--review-policy with --no-policy", {"--no-policy", "--review-policy=/nonexistent/p"}, 64,
         g + "--policy and --no-policy exclude each other\n", Out::Exact, ""},
        {"--policy without a value", {"--policy"}, 64, g + "--policy needs a value\n", Out::Exact, ""},
        {"a policy that cannot be read sets nothing aside", {"--audit-log", log, "--policy", "/nonexistent/p"}, 0,
         unread_policy, Out::Has, "\nallow httpd_t user_home_t:file { open read };\n"},
        {"the last policy option counts", {"--audit-log", log, "--review-policy", "/nonexistent/q", "--policy",
                                           "/nonexistent/p"},
         0, unread_policy, Out::Has, "\nallow httpd_t user_home_t:file { open read };\n"},
        {"--review with --no-policy", {"--audit-log", log, "--review", "--no-policy"}, 69,
         g + "the review needs a policy\n", Out::Has, "\nallow httpd_t user_home_t:file { open read };\n"},
        {"--review-include-dir DIR", {"--audit-log", log, "--review", "--review-include-dir", "folder"}, 69,
         unreviewable, Out::Starts, banner},
        {"--review-only --review-include-dir=DIR", {"--audit-log", log, "--review-only", "--review-include-dir=folder"},
         69, unreviewable, Out::Exact, ""},
        {"--review-only stays after --review", {"--audit-log", log, "--review-only", "--review",
                                                "--review-include-dir=folder"},
         69, unreviewable, Out::Exact, ""},
        {"--review-only wins over an earlier --review", {"--audit-log", log, "--review", "--review-only",
                                                         "--review-include-dir=folder"},
         69, unreviewable, Out::Exact, ""},
        {"--review-include-dir through a link", {"--audit-log", log, "--review-only", "--review-include-dir=folder-link"},
         69, g + "cannot review the module: no interface files (*.if) below folder-link\n", Out::Exact, ""},
        {"the last --review-include-dir counts", {"--audit-log", log, "--review-only", "--review-include-dir=/nonexistent",
                                                  "--review-include-dir=folder"},
         69, unreviewable, Out::Exact, ""},
        {"--review-policy FILE", {"--audit-log", log, "--review-only", "--review-policy", "/nonexistent/p",
                                  "--review-include-dir=" + headers},
         0, unread_policy, Out::Has, "  policy    none (cannot read /nonexistent/p (missing)): "},
        {"--review-format=tsv", {"--audit-log", log, "--review-format=tsv", "--review-policy=/nonexistent/p",
                                 "--review-include-dir", headers},
         0, unread_policy, Out::Has, "\n\nmodule_line\tkind\tsource\ttarget\tclass\tpermission\t"},
        {"the last --review-format counts", {"--audit-log", log, "--review-only", "--review-format=tsv",
                                             "--review-format", "text", "--review-policy=/nonexistent/p",
                                             "--review-include-dir", headers},
         0, unread_policy, Out::Starts, "Review of ./my_policy_by_quorlin.te\n"},

        // Files must be regular files (links to them followed), folders
        // folders; nothing is opened in a way that could block.
        {"--audit-log FIFO", {"--audit-log", "fifo"}, 64, g + "--audit-log fifo: not a regular file\n", Out::Exact, ""},
        {"--audit-log folder", {"--audit-log=folder"}, 64, g + "--audit-log folder: not a regular file\n", Out::Exact,
         ""},
        {"--audit-log /dev/null", {"--audit-log", "/dev/null"}, 64, g + "--audit-log /dev/null: not a regular file\n",
         Out::Exact, ""},
        {"--audit-log link to a FIFO", {"--audit-log", "fifo-link"}, 64, g + "--audit-log fifo-link: not a regular file\n",
         Out::Exact, ""},
        {"--audit-log link to a file", {"--audit-log", "log-link", "--no-policy"}, 0, "", Out::Has,
         "\nallow httpd_t user_home_t:file { open read };\n"},
        {"the last --audit-log counts, refused", {"--audit-log", log, "--audit-log", "fifo"}, 64,
         g + "--audit-log fifo: not a regular file\n", Out::Exact, ""},
        {"the last --audit-log counts, taken", {"--audit-log", "fifo", "--audit-log", log, "--no-policy"}, 0, "", Out::Has,
         "\nallow httpd_t user_home_t:file { open read };\n"},
        {"--review-include-dir missing", {"--review-include-dir", "/nonexistent"}, 64,
         g + "--review-include-dir /nonexistent: no such folder\n", Out::Exact, ""},
        {"--review-include-dir FIFO", {"--review-include-dir", "fifo"}, 64,
         g + "--review-include-dir fifo: not a folder\n", Out::Exact, ""},
        {"--review-include-dir /dev/null", {"--review-include-dir=/dev/null"}, 64,
         g + "--review-include-dir /dev/null: not a folder\n", Out::Exact, ""},
        {"--review-include-dir link to a file", {"--review-include-dir=log-link"}, 64,
         g + "--review-include-dir log-link: not a folder\n", Out::Exact, ""},
        {"a bad option before a bad file", {"--audit-log=fifo", "--frobnicate"}, 64,
         g + "unknown option '--frobnicate' (try --help)\n", Out::Exact, ""},
        {"a bad file before --help", {"--audit-log=fifo", "--help"}, 0, "", Out::Starts, "Usage: quorlin-generate "},
    };
    // Each row gets a new folder, because a run leaves files in its working directory that could
    // change the next one.
    for (const Case& c : cases) {
        TempDir dir;
        odd_files(dir);
        // An empty catalogue offers no interfaces, so the rules the rows look for stay plain allow
        // rules.
        toolstest::write_file(dir.file("dravik_interface.csv"), "");
        check(c, run(QUORLIN_GENERATE_BIN, c.args, dir));
    }
}

// A policy that is not a regular file is never read (a FIFO would block
// the reader for ever): it is said, and the review runs as without a policy.
TEST(ProgramOptions, GenerateWithAPolicyThatIsNoRegularFile)
{
    // The log yields a module and the headers allow a review, so the policy is the only thing
    // wrong in these runs.
    const std::string log = kSource + "/tests/generator/fixtures/audit_buildable.log";
    const std::string headers = kSource + "/tests/review/fixtures/include";
    for (const std::string policy : {"fifo", "folder", "/dev/null", "fifo-link"}) {
        SCOPED_TRACE(policy);
        TempDir dir;
        odd_files(dir);
        toolstest::write_file(dir.file("dravik_interface.csv"), "");
        // timeout ends the generator after 20 seconds and then gives 124, so a blocking open of
        // the FIFO fails the status check below instead of hanging the whole test run.
        const Outcome o = run("timeout",
                              {"20", QUORLIN_GENERATE_BIN, "--audit-log", log, "--review-only",
                               "--review-policy=" + policy, "--review-include-dir", headers},
                              dir);
        EXPECT_EQ(o.status, 0) << o.err;
        // The whole of standard error is compared: one warning, and nothing from an attempt to
        // read the policy.
        EXPECT_EQ(o.err, "quorlin-generate: cannot read the policy " + policy +
                             " (not a regular file): nothing is set aside\n");
        // The review repeats the reason, so that someone who sees only standard output also learns
        // that no policy was used.
        EXPECT_TRUE(contains(o.out, "\n  policy    none (" + policy + ": not a regular file)")) << o.out.substr(0, 400);
    }
    // A link to a regular file is read (this one is no policy: libsepol says so).
    TempDir dir;
    // The contrast to the loop: log-link passes the test for a regular file, so the complaint is
    // about the content, and the text changes from "not a regular file" to "not a binary policy
    // that libsepol can read".
    odd_files(dir);
    toolstest::write_file(dir.file("dravik_interface.csv"), "");
    const Outcome o = run(QUORLIN_GENERATE_BIN,
                          {"--audit-log", log, "--review-only", "--review-policy=log-link", "--review-include-dir",
                           headers},
                          dir);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "quorlin-generate: cannot read the policy log-link (not a binary policy that libsepol can read): "
                     "nothing is set aside\n");
    EXPECT_TRUE(contains(o.out, "\n  policy    none (cannot read log-link (not a binary policy that libsepol can read)): "))
        << o.out.substr(0, 400);
}

// Standard output that cannot take what is printed (a full disk) is a
// failure, not a success with a cut module.
TEST(ProgramOptions, GenerateFailsWhenStandardOutputCannotBeWritten)
{
    const std::string log = kSource + "/tests/generator/fixtures/audit_buildable.log";
    const std::string headers = kSource + "/tests/review/fixtures/include";
    // One run that prints the module alone and one that adds the review, since the failure must be
    // noticed whichever of the two is being printed.
    const std::vector<std::string> arg_lists[] = {
        {"--audit-log", log, "--no-policy"},
        {"--audit-log", log, "--review", "--review-policy=/nonexistent/p", "--review-include-dir", headers},
    };
    for (const std::vector<std::string>& args : arg_lists) {
        SCOPED_TRACE(args.size());
        TempDir dir;
        toolstest::write_file(dir.file("dravik_interface.csv"), "");
        std::string command = "cd " + toolstest::quoted(dir.path()) + " && TZ=UTC " +
                              toolstest::quoted(QUORLIN_GENERATE_BIN);
        // Each argument is quoted by itself, because this command goes through a shell, unlike the
        // runs made with run().
        for (const std::string& arg : args)
            command += " " + toolstest::quoted(arg);
        std::string err;
        // The order of the redirections matters: 2>&1 first ties standard error to what run_shell
        // collects, and only then does standard output go to /dev/full, where writes fail with "No
        // space left on device". The other way round the error messages would be lost there too.
        EXPECT_EQ(toolstest::run_shell("{ " + command + " 2>&1 > /dev/full; }", &err), 74) << err;
        // The number of arguments tells the lists apart: the first has three, and the second has
        // six and names a policy that does not exist. Its warning comes first, as the policy is
        // dealt with before the output fails.
        const std::string policy_warning =
            args.size() > 3 ? "quorlin-generate: cannot read the policy /nonexistent/p (missing): nothing is set aside\n"
                            : "";
        EXPECT_EQ(err, policy_warning + "quorlin-generate: cannot write standard output (No space left on device)\n");
        // The module file is written all the same; only the copy on standard output is lost, and
        // the status says so.
        EXPECT_NE(read_file(dir.file("my_policy_by_quorlin.te")).find("allow httpd_t user_home_t:file"),
                  std::string::npos);
    }
}

TEST(ProgramOptions, Catalogue)
{
    const std::string q = "quorlin-catalogue: ";
    const std::string fixture = toolstest::fixture_include_dir();
    // The message names b, so the row that gives a and then b proves that the later folder
    // replaced the earlier one.
    const std::string no_folder = q + "--include-dir /nonexistent/b: no such folder\n";
    // The order here is: bad options and missing values from left to right, then empty names, then
    // --policy together with --no-policy, then the kinds of the files and folders, then the build.
    // So "--output= --policy=x --no-policy" is refused for the empty name. An empty --policy
    // counts as none given: that row gets past the exclusion and fails only in the build, with 1
    // instead of 64, because "folder" holds no interface files.
    const Case cases[] = {
        {"help", {"--help"}, 0, "", Out::Starts, "Usage: quorlin-catalogue [--include-dir DIR] [--output FILE]\n"},
        {"help before a bad option", {"--help", "--frobnicate"}, 0, "", Out::Starts, "Usage: quorlin-catalogue "},
        {"bad option before help", {"--frobnicate", "--help"}, 64, q + "unknown option '--frobnicate' (try --help)\n",
         Out::Exact, ""},
        {"version", {"--version"}, 0, "", Out::Exact, "quorlin-catalogue " + kVersion + "\n"},
        {"flag with a value", {"--nested-rules=1"}, 64, q + "unknown option '--nested-rules=1' (try --help)\n",
         Out::Exact, ""},
        {"--no-policy with a value", {"--no-policy=1"}, 64, q + "unknown option '--no-policy=1' (try --help)\n",
         Out::Exact, ""},
        {"--include-dir without a value", {"--include-dir"}, 64, q + "--include-dir needs a value\n", Out::Exact, ""},
        {"--output without a value", {"--output"}, 64, q + "--output needs a value\n", Out::Exact, ""},
        {"--policy without a value", {"--policy"}, 64, q + "--policy needs a value\n", Out::Exact, ""},
        {"a missing value before a bad option", {"--frobnicate", "--output"}, 64,
         q + "unknown option '--frobnicate' (try --help)\n", Out::Exact, ""},
        {"--output= is empty", {"--output="}, 64, q + "empty folder or file name\n", Out::Exact, ""},
        {"--include-dir= is empty", {"--include-dir="}, 64, q + "empty folder or file name\n", Out::Exact, ""},
        {"an empty name before exclusive options", {"--output=", "--policy=x", "--no-policy"}, 64,
         q + "empty folder or file name\n", Out::Exact, ""},
        {"--policy before --no-policy", {"--policy=x", "--no-policy"}, 64,
         q + "--policy and --no-policy exclude each other\n", Out::Exact, ""},
        {"--no-policy before --policy", {"--no-policy", "--policy", "x"}, 64,
         q + "--policy and --no-policy exclude each other\n", Out::Exact, ""},
        {"--include-dir DIR", {"--include-dir", "/nonexistent/b", "--no-policy"}, 64, no_folder, Out::Exact, ""},
        {"--include-dir=DIR", {"--include-dir=/nonexistent/b", "--no-policy"}, 64, no_folder, Out::Exact, ""},
        {"the last --include-dir counts", {"--include-dir=/nonexistent/a", "--include-dir", "/nonexistent/b",
                                           "--no-policy"},
         64, no_folder, Out::Exact, ""},
        {"--policy= is no policy given", {"--include-dir=folder", "--policy=", "--no-policy"}, 1,
         q + "error: no interface files (*.if) below folder\n", Out::Exact, ""},
        {"the value is the next argument whatever it is", {"--include-dir", "--help", "--no-policy"}, 64,
         q + "--include-dir --help: no such folder\n", Out::Exact, ""},
        {"--include-dir FIFO", {"--include-dir", "fifo"}, 64, q + "--include-dir fifo: not a folder\n", Out::Exact, ""},
        {"--include-dir /dev/null", {"--include-dir=/dev/null"}, 64, q + "--include-dir /dev/null: not a folder\n",
         Out::Exact, ""},
        {"--include-dir link to a file", {"--include-dir=log-link"}, 64, q + "--include-dir log-link: not a folder\n",
         Out::Exact, ""},
        {"--output FIFO", {"--output", "fifo"}, 64, q + "--output fifo: not a regular file\n", Out::Exact, ""},
        {"--output folder", {"--output=folder"}, 64, q + "--output folder: not a regular file\n", Out::Exact, ""},
        {"--output /dev/null", {"--output=/dev/null"}, 64, q + "--output /dev/null: not a regular file\n", Out::Exact,
         ""},
        {"--output link to a FIFO", {"--output=fifo-link"}, 64, q + "--output fifo-link: not a regular file\n",
         Out::Exact, ""},
        {"the last --output counts", {"--output=fifo", "--output=out.csv", "--include-dir=/nonexistent/b"}, 64,
         no_folder, Out::Exact, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The rows need these files in place, among them the empty "folder" that lets the
        // "--policy=" row reach the build.
        odd_files(dir);
        check(c, run(QUORLIN_CATALOGUE_BIN, c.args, dir));
    }

    // --policy FILE and --policy=FILE are checked against; the last --output
    // counts and --nested-rules lists the rules of called interfaces.
    for (const std::vector<std::string>& policy : {std::vector<std::string>{"--policy", "/nonexistent/p"},
                                                   std::vector<std::string>{"--policy=/nonexistent/p"}}) {
        TempDir dir;
        // No --output is given, because the build is expected to stop at the policy.
        std::vector<std::string> args{"--include-dir", fixture};
        args.insert(args.end(), policy.begin(), policy.end());
        const Outcome o = run(QUORLIN_CATALOGUE_BIN, args, dir);
        // Unlike the generator, which warns and goes on, this program fails when the policy it was
        // told to check against is missing.
        EXPECT_EQ(o.status, 1) << o.err;
        // Standard error also carries progress messages here, so the tests look for single lines
        // in it instead of comparing the whole.
        EXPECT_TRUE(contains(o.err, q + "reading the types, booleans, roles and type rules of /nonexistent/p\n"))
            << o.err;
        EXPECT_TRUE(contains(o.err, q + "error: cannot read /nonexistent/p (missing)\n")) << o.err;
    }
    TempDir dir;
    // Both builds run in one folder under different output names, so that their catalogues can be
    // compared at the end.
    const Outcome plain = run(QUORLIN_CATALOGUE_BIN, {"--include-dir=" + fixture, "--no-policy", "--output=a.csv"}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Apart from the output name, --nested-rules is the only difference from the build before. The
    // two --output options use both forms, and the later one, c.csv, must win.
    const Outcome nested = run(QUORLIN_CATALOGUE_BIN, {"--nested-rules", "--include-dir=" + fixture, "--no-policy",
                                                       "--output=b.csv", "--output", "c.csv"},
                               dir);
    ASSERT_EQ(nested.status, 0) << nested.err;
    // Progress, warnings and the summary all go to standard error; standard output stays empty.
    EXPECT_EQ(nested.out, "");
    EXPECT_TRUE(contains(nested.err, " interfaces to c.csv in ")) << nested.err;
    EXPECT_TRUE(contains(nested.err, q + "warning: the catalogue is NOT checked against an installed policy "
                                         "(--no-policy was given)"))
        << nested.err;
    // The replaced name must leave no trace, not even an empty file.
    EXPECT_FALSE(toolstest::file_exists(dir.file("b.csv")));
    // Had --nested-rules no effect, the two files would be equal, as they come from the same
    // headers.
    EXPECT_NE(read_file(dir.file("a.csv")), read_file(dir.file("c.csv")));
}

// A policy that is not a regular file is never read (a FIFO would block
// setools for ever): the catalogue is built unchecked, as with an installed
// policy that cannot be read. A link to a regular file is read.
TEST(ProgramOptions, CatalogueWithFilesThatAreNoRegularFiles)
{
    const std::string q = "quorlin-catalogue: ";
    // Shared by the runs with an odd policy; the output is relative, so each run writes into its
    // own temporary folder.
    const std::vector<std::string> fixture = {"--include-dir", toolstest::fixture_include_dir(), "--output", "out.csv"};
    for (const std::string policy : {"fifo", "folder", "/dev/null", "fifo-link"}) {
        SCOPED_TRACE(policy);
        TempDir dir;
        odd_files(dir);
        // The program to run is timeout, so its limit of 20 seconds and the path of the catalogue
        // program come before the real options. A reader stuck on the FIFO would end with 124.
        std::vector<std::string> args = {"20", QUORLIN_CATALOGUE_BIN, "--policy", policy};
        args.insert(args.end(), fixture.begin(), fixture.end());
        const Outcome o = run("timeout", args, dir);
        // A policy of the wrong kind costs only the check, while the missing /nonexistent/p of the
        // test above ends the build with 1.
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(contains(o.err, q + "warning: the catalogue is NOT checked against an installed policy (" + policy +
                                        ": not a regular file): "))
            << o.err;
        // The message that announces the reading must be absent: the file is turned down by its
        // kind, before anything tries to read it.
        EXPECT_FALSE(contains(o.err, "reading the types")) << o.err;
        EXPECT_FALSE(read_file(dir.file("out.csv")).empty());
    }
    TempDir dir;
    odd_files(dir);
    std::vector<std::string> args = {"--policy=log-link"};
    args.insert(args.end(), fixture.begin(), fixture.end());
    // The link resolves to a regular file, so this time the policy is read. Its content is an
    // audit log, and the build fails instead of going on unchecked.
    Outcome o = run(QUORLIN_CATALOGUE_BIN, args, dir);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(contains(o.err, q + "error: cannot read log-link (not a binary policy that libsepol can read)\n")) << o.err;
    // A link at the output passes the option but is never written through.
    args = {"--no-policy", "--include-dir", toolstest::fixture_include_dir(), "--output", "log-link"};
    // The link leads to a fixture in the source tree, so writing through it would overwrite that
    // file. The option check follows the link and finds a regular file; the build then refuses the
    // link itself, hence status 1 and not 64.
    o = run(QUORLIN_CATALOGUE_BIN, args, dir);
    EXPECT_EQ(o.status, 1) << o.err;
    // Only the end is compared, as other messages come before the error.
    EXPECT_TRUE(o.err.ends_with(q + "error: log-link: is a symbolic link\n")) << o.err;
}

TEST(ProgramOptions, CatalogueWritesUnderTheLockOfItsOutputFolder)
{
    // The lock the generator takes on its working directory: the build waits
    // while another process holds it, and under it the temporary that a
    // killed build left is removed (one whose lock it gets).
    TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    // The name has the shape of the builder's temporaries for a.csv: a dot, the output name, a dot
    // and six characters. No process holds a lock on it, so it counts as left behind.
    const std::string stale = dir.file("out/.a.csv.Ab12Cd");
    toolstest::write_file(stale, "partial catalogue");
    // O_CLOEXEC matters here. A flock belongs to the open file description, and a program started
    // by the thread would otherwise inherit a copy of the descriptor. The lock would then outlive
    // the close below, and the build would wait for a lock it keeps alive itself.
    const int folder = ::open(dir.file("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    // done is read here while the thread may be writing it, so it is atomic. Outcome o needs no
    // such care because it is read only after join().
    std::atomic<bool> done{false};
    Outcome o;
    // The lambda refers to o, done and dir of this function, so the thread has to be joined before
    // they go out of scope.
    std::thread build([&] {
        o = run(QUORLIN_CATALOGUE_BIN,
                {"--include-dir=" + toolstest::fixture_include_dir(), "--no-policy", "--output=out/a.csv"}, dir);
        done = true;
    });
    // The wait is some 25 times the length of a build, so a build that ignored the lock would very
    // likely be done by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a build of the fixture takes some 20 ms
    // EXPECT and not ASSERT: an early return would destroy a thread that has not been joined,
    // which ends the whole test program.
    EXPECT_FALSE(done) << "the build did not wait for the lock of its output folder";
    EXPECT_FALSE(toolstest::file_exists(dir.file("out/a.csv")));
    ::close(folder);
    // The descriptor is closed first, which gives the lock up; joining before that would wait for
    // ever, as the build waits for the lock.
    build.join();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(toolstest::file_exists(dir.file("out/a.csv")));
    // The build removed the old temporary while it held the folder, when no other build could be
    // at work there.
    EXPECT_FALSE(toolstest::file_exists(stale));

    const Outcome no_folder = run(QUORLIN_CATALOGUE_BIN,
                                  {"--include-dir=" + toolstest::fixture_include_dir(), "--no-policy",
                                   "--output=gone/a.csv"},
                                  dir);
    // A missing output folder is an error and is not created. Standard error holds this one line,
    // so the run ended at the lock, before the unchecked warning that --no-policy otherwise
    // brings.
    EXPECT_EQ(no_folder.status, 1);
    EXPECT_EQ(no_folder.err, "quorlin-catalogue: error: gone: cannot be opened to be locked (No such file or directory)\n");
}

}  // namespace
