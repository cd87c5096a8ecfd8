// The command lines of quorlin-generate and quorlin-catalogue: every option
// form (FILE as the next argument or after "="), missing values, unknown
// options, repeated options, --help and --version, with their exact
// messages and exit statuses.
#include "tests/tools/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using toolstest::read_file;
using toolstest::TempDir;

namespace {

using Outcome = testsupport::ProgramRun;

// Runs PROGRAM ARGS... in `dir`, times in UTC.
Outcome run(const std::string& program, const std::vector<std::string>& args, const TempDir& dir)
{
    return toolstest::run_in(dir.path(), program, args, "TZ=UTC");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What standard output must hold: exactly `text` (Exact), start with it,
// contain it, or not contain it.
enum class Out { Exact, Starts, Has, Lacks };

struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // standard error, exactly
    Out out_check;
    std::string out;
};

void check(const Case& c, const Outcome& o)
{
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
    const std::string headers = kSource + "/tests/review/fixtures/include";
    const std::string no_line = "There is no line in this log or not running auditd.\n";
    const std::string banner = "####################################################\n";
    const std::string unreviewable = g + "cannot review the module: the interface folder /nonexistent does not exist "
                                         "or is not a folder\n";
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
        {"the module", {"--audit-log", log}, 0, "", Out::Has, "\nallow httpd_t user_home_t:file { open read };\n"},
        {"--last-30-minutes", {"--audit-log", log, "--last-30-minutes"}, 0, "", Out::Lacks, "\nallow "},
        {"--review-include-dir DIR", {"--audit-log", log, "--review", "--review-include-dir", "/nonexistent"}, 69,
         unreviewable, Out::Starts, banner},
        {"--review-only --review-include-dir=DIR", {"--audit-log", log, "--review-only", "--review-include-dir=/nonexistent"},
         69, unreviewable, Out::Exact, ""},
        {"--review-only stays after --review", {"--audit-log", log, "--review-only", "--review",
                                                "--review-include-dir=/nonexistent"},
         69, unreviewable, Out::Exact, ""},
        {"--review-only wins over an earlier --review", {"--audit-log", log, "--review", "--review-only",
                                                         "--review-include-dir=/nonexistent"},
         69, unreviewable, Out::Exact, ""},
        {"--review-policy FILE", {"--audit-log", log, "--review-only", "--review-policy", "/nonexistent/p",
                                  "--review-include-dir=" + headers},
         0, "", Out::Has, "  policy    none (cannot read /nonexistent/p (missing)): "},
        {"--review-format=tsv", {"--audit-log", log, "--review-format=tsv", "--review-policy=/nonexistent/p",
                                 "--review-include-dir", headers},
         0, "", Out::Has, "\n\nmodule_line\tkind\tsource\ttarget\tclass\tpermission\t"},
        {"the last --review-format counts", {"--audit-log", log, "--review-only", "--review-format=tsv",
                                             "--review-format", "text", "--review-policy=/nonexistent/p",
                                             "--review-include-dir", headers},
         0, "", Out::Starts, "Review of ./my_policy_by_quorlin.te\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        toolstest::write_file(dir.file("dravik_interface.csv"), "");
        check(c, run(QUORLIN_GENERATE_BIN, c.args, dir));
    }
}

// Standard output that cannot take what is printed (a full disk) is a
// failure, not a success with a cut module.
TEST(ProgramOptions, GenerateFailsWhenStandardOutputCannotBeWritten)
{
    const std::string log = kSource + "/tests/generator/fixtures/audit_buildable.log";
    const std::string headers = kSource + "/tests/review/fixtures/include";
    const std::vector<std::string> arg_lists[] = {
        {"--audit-log", log},
        {"--audit-log", log, "--review", "--review-policy=/nonexistent/p", "--review-include-dir", headers},
    };
    for (const std::vector<std::string>& args : arg_lists) {
        SCOPED_TRACE(args.size());
        TempDir dir;
        toolstest::write_file(dir.file("dravik_interface.csv"), "");
        std::string command = "cd " + toolstest::quoted(dir.path()) + " && TZ=UTC " +
                              toolstest::quoted(QUORLIN_GENERATE_BIN);
        for (const std::string& arg : args)
            command += " " + toolstest::quoted(arg);
        std::string err;
        EXPECT_EQ(toolstest::run_shell("{ " + command + " 2>&1 > /dev/full; }", &err), 74) << err;
        EXPECT_EQ(err, "quorlin-generate: cannot write standard output (No space left on device)\n");
        EXPECT_NE(read_file(dir.file("my_policy_by_quorlin.te")).find("allow httpd_t user_home_t:file"),
                  std::string::npos);
    }
}

TEST(ProgramOptions, Catalogue)
{
    const std::string q = "quorlin-catalogue: ";
    const std::string fixture = toolstest::fixture_include_dir();
    const std::string no_folder = q + "error: the interface folder /nonexistent/b does not exist or is not a folder\n";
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
        {"--include-dir DIR", {"--include-dir", "/nonexistent/b", "--no-policy"}, 1, no_folder, Out::Exact, ""},
        {"--include-dir=DIR", {"--include-dir=/nonexistent/b", "--no-policy"}, 1, no_folder, Out::Exact, ""},
        {"the last --include-dir counts", {"--include-dir=/nonexistent/a", "--include-dir", "/nonexistent/b",
                                           "--no-policy"},
         1, no_folder, Out::Exact, ""},
        {"--policy= is no policy given", {"--include-dir=/nonexistent/b", "--policy=", "--no-policy"}, 1, no_folder,
         Out::Exact, ""},
        {"the value is the next argument whatever it is", {"--include-dir", "--help", "--no-policy"}, 1,
         q + "error: the interface folder --help does not exist or is not a folder\n", Out::Exact, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        check(c, run(QUORLIN_CATALOGUE_BIN, c.args, dir));
    }

    // --policy FILE and --policy=FILE are checked against; the last --output
    // counts and --nested-rules lists the rules of called interfaces.
    for (const std::vector<std::string>& policy : {std::vector<std::string>{"--policy", "/nonexistent/p"},
                                                   std::vector<std::string>{"--policy=/nonexistent/p"}}) {
        TempDir dir;
        std::vector<std::string> args{"--include-dir", fixture};
        args.insert(args.end(), policy.begin(), policy.end());
        const Outcome o = run(QUORLIN_CATALOGUE_BIN, args, dir);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_TRUE(contains(o.err, q + "reading the types, booleans, roles and type rules of /nonexistent/p\n"))
            << o.err;
        EXPECT_TRUE(contains(o.err, q + "error: cannot read /nonexistent/p (missing)\n")) << o.err;
    }
    TempDir dir;
    const Outcome plain = run(QUORLIN_CATALOGUE_BIN, {"--include-dir=" + fixture, "--no-policy", "--output=a.csv"}, dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const Outcome nested = run(QUORLIN_CATALOGUE_BIN, {"--nested-rules", "--include-dir=" + fixture, "--no-policy",
                                                       "--output=b.csv", "--output", "c.csv"},
                               dir);
    ASSERT_EQ(nested.status, 0) << nested.err;
    EXPECT_EQ(nested.out, "");
    EXPECT_TRUE(contains(nested.err, " interfaces to c.csv in ")) << nested.err;
    EXPECT_TRUE(contains(nested.err, q + "warning: the catalogue is NOT checked against an installed policy "
                                         "(--no-policy was given)"))
        << nested.err;
    EXPECT_FALSE(toolstest::file_exists(dir.file("b.csv")));
    EXPECT_NE(read_file(dir.file("a.csv")), read_file(dir.file("c.csv")));
}

}  // namespace
