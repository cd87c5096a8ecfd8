// The review of modules generated from fixture logs, on the fixture policy
// and interfaces, whose grants, excess and flags are known by hand.
#include "tools/review/report.h"
#include "tests/review/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <sstream>

using namespace review;
using namespace reviewtest;

namespace {

constexpr std::int64_t T0 = 1700000000;  // 2023-11-14T22:13:20Z

// One denial for each fixture interface's key; the etc_t file read twice.
std::vector<std::string> fixture_log()
{
    // The record at T0 + 100 is the newest although it stands second. The test of the time window
    // relies on it being the sole record that late.
    return {denial(T0, "read", "etc_t", "file"),          denial(T0 + 100, "read", "etc_t", "file"),
            denial(T0 + 10, "write", "devlog_t", "sock_file"), denial(T0 + 20, "read", "etc_t", "lnk_file"),
            denial(T0 + 30, "search", "etc_t", "dir"),      denial(T0 + 40, "search", "bin_t", "dir"),
            denial(T0 + 50, "execute", "bin_t", "file")};
}

// The tests need checkpolicy to compile the fixture policy. Where that fails they are skipped with
// its reason instead of failing.
class FixtureReview : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Expected times are written with +00:00, so the zone is fixed for the whole suite. tzset
        // makes the C library take over the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void SetUp() override
    {
        std::string why;
        if (fixture_policy(&why).empty())
            GTEST_SKIP() << why;
    }
};

std::string text_of(const Review& review)
{
    std::ostringstream out;
    write_text(out, review);
    return out.str();
}

std::string tsv_of(const Review& review)
{
    std::ostringstream out;
    write_tsv(out, review);
    return out.str();
}

std::vector<std::string> tsv_rows_of_line(const std::string& tsv, std::size_t number)
{
    std::vector<std::string> rows;
    std::istringstream in(tsv);
    const std::string prefix = std::to_string(number) + "\t";
    for (std::string row; std::getline(in, row);)
        if (row.starts_with(prefix))
            rows.push_back(row.substr(prefix.size()));
    return rows;
}

}  // namespace

// Just read was denied on etc_t files, while the interface gives read and write. The write is
// therefore beyond the denials, and on this target it is flagged as well.
TEST_F(FixtureReview, InterfaceGrantingWriteBeyondADeniedRead)
{
    GeneratedModule run(fixture_log());
    const Review r = make(run.options());
    const LineReview* line = line_of(r, "demo_rw_etc_files(demo_t)");
    // A null pointer has to end the test here, since the line is dereferenced from now on.
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->expanded);
    EXPECT_EQ(grant_texts(*line), (std::vector<std::string>{"allow demo_t etc_t:file read", "allow demo_t etc_t:file write"}));
    EXPECT_FALSE(grant_of(*line, "etc_t", "file", "read")->beyond);
    const ReviewedGrant* write = grant_of(*line, "etc_t", "file", "write");
    EXPECT_TRUE(write->beyond);
    ASSERT_TRUE(write->flag);
    EXPECT_STREQ(write->flag->danger->category, "system files");
    EXPECT_EQ(line->permissions, 2u);
    EXPECT_EQ(line->beyond, 1u);
    EXPECT_EQ(line->flagged, 1u);

    // Why: the key, the catalogue line it matched, the denial rule with its
    // count and newest record time.
    ASSERT_EQ(line->keys.size(), 1u);
    EXPECT_EQ(line->keys[0].key, "etc_t:file");
    EXPECT_EQ(line->keys[0].catalogue_lines,
              (std::vector<std::string>{"apps,demo,demo_rw_etc_files,allow $1 etc_t:file { read write };,"}));
    ASSERT_EQ(line->keys[0].rules.size(), 1u);
    // The line holds indexes into the review's shared list of denial rules, not the rules
    // themselves, so they are looked up in r.evidence.
    const DenialRule& rule = r.evidence.rules[line->keys[0].rules[0]];
    EXPECT_EQ(rule.rule, "allow demo_t etc_t:file { read }");
    // The reads at T0 and T0 + 100 merge into one rule that counts both and keeps the later time.
    EXPECT_EQ(rule.count, 2u);
    EXPECT_EQ(rule.newest, T0 + 100);

    // The allow line of the same denial grants exactly what was denied.
    const LineReview* allow = line_of(r, "allow demo_t etc_t:file");
    ASSERT_TRUE(allow);
    EXPECT_EQ(grant_texts(*allow), (std::vector<std::string>{"allow demo_t etc_t:file read"}));
    EXPECT_EQ(allow->beyond, 0u);
    ASSERT_EQ(allow->rules.size(), 1u);
    EXPECT_EQ(r.evidence.rules[allow->rules[0]].count, 2u);
}

// sys_admin appears neither in the log nor in the catalogue line, so it can be found only by
// expanding the interface itself.
TEST_F(FixtureReview, FlaggedCapabilityBeyondTheDenials)
{
    GeneratedModule run(fixture_log());
    const Review r = make(run.options());
    const LineReview* line = line_of(r, "demo_manage_devlog(demo_t)");
    ASSERT_TRUE(line);
    EXPECT_EQ(grant_texts(*line), (std::vector<std::string>{"allow demo_t devlog_t:sock_file getattr",
                                                            "allow demo_t devlog_t:sock_file write",
                                                            "allow demo_t self:capability sys_admin"}));
    const ReviewedGrant* cap = grant_of(*line, "self", "capability", "sys_admin");
    EXPECT_TRUE(cap->beyond);
    ASSERT_TRUE(cap->flag);
    EXPECT_STREQ(cap->flag->danger->category, "capability");
    EXPECT_FALSE(grant_of(*line, "devlog_t", "sock_file", "write")->beyond);
    // Write as such is not what raises a flag: the same permission on etc_t files is flagged, on
    // this socket it is not.
    EXPECT_FALSE(grant_of(*line, "devlog_t", "sock_file", "write")->flag);
    // These are getattr and sys_admin. The write was itself denied and so is covered.
    EXPECT_EQ(line->beyond, 2u);
}

// A missing type is noted in two places: on the grant that names it, and in a list for the whole
// review that gives the module lines needing it.
TEST_F(FixtureReview, TypesThePolicyLacksWouldNotInstall)
{
    GeneratedModule run(fixture_log());
    const Review r = make(run.options());
    const LineReview* missing_line = line_of(r, "demo_use_missing(demo_t)");
    const LineReview* optional_line = line_of(r, "demo_tunable_write(demo_t)");
    ASSERT_TRUE(missing_line && optional_line);
    EXPECT_EQ(grant_of(*missing_line, "missing_t", "file", "read")->missing, (std::vector<std::string>{"missing_t"}));
    // The lack is recorded per grant, so another grant of the same call that names known types
    // stays unmarked.
    EXPECT_TRUE(grant_of(*missing_line, "etc_t", "lnk_file", "read")->missing.empty());

    ASSERT_EQ(r.missing.size(), 2u);
    EXPECT_EQ(r.missing[0].kind + " " + r.missing[0].name, "type missing_t");
    EXPECT_EQ(r.missing[0].lines, (std::vector<std::size_t>{missing_line->line.number}));
    EXPECT_FALSE(r.missing[0].optional_only);
    // A type that only an optional block needs: the block is left out.
    EXPECT_EQ(r.missing[1].name, "optional_missing_t");
    EXPECT_EQ(r.missing[1].lines, (std::vector<std::size_t>{optional_line->line.number}));
    EXPECT_TRUE(r.missing[1].optional_only);
    // The total includes the type that just an optional block needs, and the next count is the
    // part of it that does not stop the module from installing.
    EXPECT_EQ(r.summary.missing, 2u);
    EXPECT_EQ(r.summary.missing_optional, 1u);
}

// Follows one boolean through both its branches, first with the policy's default and then with a
// running kernel's value. The grants are listed in either case. What changes is the note on
// whether they are in force.
TEST_F(FixtureReview, TunableAndOptionalBlocksAreMarked)
{
    GeneratedModule run(fixture_log());
    Review r = make(run.options());
    const LineReview* line = line_of(r, "demo_tunable_write(demo_t)");
    ASSERT_TRUE(line);
    const ReviewedGrant* write = grant_of(*line, "etc_t", "file", "write");
    // A grant stores an index into its line's contexts. The context lists the enclosing
    // conditions, where when tells the true branch from the else branch.
    const Context& on = line->contexts[write->grant.context];
    ASSERT_EQ(on.branches.size(), 1u);
    EXPECT_EQ(on.branches[0].text, "demo_write_etc");
    EXPECT_TRUE(on.branches[0].when);
    EXPECT_TRUE(write->flag);  // flagged whether or not the boolean is on
    const Context& off = line->contexts[grant_of(*line, "etc_t", "file", "getattr")->grant.context];
    ASSERT_EQ(off.branches.size(), 1u);
    EXPECT_FALSE(off.branches[0].when);
    EXPECT_EQ(line->contexts[grant_of(*line, "optional_missing_t", "file", "read")->grant.context].optional, 1);
    EXPECT_EQ(r.boolean_state("demo_write_etc"), "off by default");
    // With the boolean off, the grants of the if branch are not in force and those of the else
    // branch are.
    EXPECT_FALSE(r.active(on));
    EXPECT_TRUE(r.active(off));
    const std::string text = text_of(r);
    EXPECT_NE(text.find("[if (demo_write_etc): demo_write_etc off by default, not in force] allow demo_t etc_t:file { write }"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[if not (demo_write_etc): demo_write_etc off by default] allow demo_t etc_t:file { getattr }"),
              std::string::npos);
    EXPECT_NE(text.find("[optional] allow demo_t optional_missing_t:file { read }"), std::string::npos);
    EXPECT_NE(text.find("booleans  the policy's defaults (SELinux is not enabled here)"), std::string::npos);

    // With SELinux enabled, the running kernel's state.
    review::ReviewOptions options = run.options();
    std::filesystem::create_directories(run.dir.file("selinuxfs/booleans"));
    // Zero means permissive mode, in which SELinux still counts as enabled, so the kernel's
    // booleans are used.
    write_file(run.dir.file("selinuxfs/enforce"), "0");
    // The kernel gives two values for a boolean, the current and the pending one.
    write_file(run.dir.file("selinuxfs/booleans/demo_write_etc"), "1 1");
    options.selinuxfs = run.dir.file("selinuxfs");
    // Replacing r invalidates what line, write, on and off refer to, so they must not be used
    // after this.
    r = make(options);
    EXPECT_EQ(r.boolean_state("demo_write_etc"), "on");
    EXPECT_NE(text_of(r).find("[if (demo_write_etc): demo_write_etc on] allow demo_t etc_t:file { write }"),
              std::string::npos);
}

// A grant on an attribute is within the denials if the same permission was denied on each of its
// member types. One uncovered member is enough to make it beyond.
TEST_F(FixtureReview, AttributeTargetsAreComparedThroughTheirMembers)
{
    {
        GeneratedModule run(fixture_log());
        const Review r = make(run.options());
        const LineReview* line = line_of(r, "demo_read_config(demo_t)");
        ASSERT_TRUE(line);
        const ReviewedGrant* all = grant_of(*line, "file_type", "file", "read");
        // Of the four members of file_type, the log has a denied file read for etc_t alone.
        EXPECT_TRUE(all->beyond);
        EXPECT_EQ(all->target_types, 4u);
        EXPECT_FALSE(grant_of(*line, "bin_t", "dir", "search")->beyond);
        // demo_t is a domain already: joining gains nothing.
        const ReviewedGrant& join = line->grants.back();
        ASSERT_EQ(join.grant.kind, GrantKind::Attribute);
        EXPECT_TRUE(join.already);
        EXPECT_FALSE(join.beyond);
        EXPECT_NE(text_of(r).find("demo_t joins attribute domain (already a member in the policy)"), std::string::npos);
    }
    // Every member of file_type denied read: the grant is within the denials.
    std::vector<std::string> log = fixture_log();
    // The fixture log already has the read of etc_t, so these three complete the four members.
    for (const char* type : {"shadow_t", "bin_t", "devlog_t"})
        log.push_back(denial(T0 + 60, "read", type, "file"));
    GeneratedModule run(log);
    const Review r = make(run.options());
    const LineReview* line = line_of(r, "demo_read_config(demo_t)");
    ASSERT_TRUE(line);
    EXPECT_FALSE(grant_of(*line, "file_type", "file", "read")->beyond);
}

// The interface reaches the unconfined domain in three ways: a transition permission, an automatic
// transition on executing bin_t, and membership of an attribute. Each gets the flag, while the
// execute that was denied gets none.
TEST_F(FixtureReview, UnconfinedTransitionAndMembershipAreFlagged)
{
    GeneratedModule run(fixture_log());
    const Review r = make(run.options());
    const LineReview* line = line_of(r, "demo_unconfined(demo_t)");
    ASSERT_TRUE(line);
    EXPECT_EQ(grant_texts(*line), (std::vector<std::string>{"allow demo_t bin_t:file execute",
                                                            "allow demo_t unconfined_t:process transition",
                                                            "type_transition demo_t bin_t:process unconfined_t",
                                                            "typeattribute demo_t unconfined_domain_type"}));
    std::vector<std::string> flags;
    for (const ReviewedGrant& g : line->grants)
        flags.push_back(g.flag ? g.flag->danger->category : "-");
    std::sort(flags.begin(), flags.end());
    EXPECT_EQ(flags, (std::vector<std::string>{"-", "unconfined", "unconfined", "unconfined"}));
    EXPECT_EQ(line->flagged, 3u);
    EXPECT_EQ(line->beyond, 1u);  // the transition permission; the other two are not permissions
    // Two allow rules of the policy have the attribute as their source. The text below names the
    // same number.
    EXPECT_EQ(r.attribute_rules.at("unconfined_domain_type").as_source, 2u);
    // Joining the attribute adds its rules' grants: read and write on the
    // three file types whose write no line before gives, read on four
    // directories, and the signal from kernel_t.
    EXPECT_NE(text_of(r).find("demo_t joins attribute unconfined_domain_type (adds 8, 8 of them beyond: 2 allow "
                              "rules from it, 1 to it, 1 constraint names it)"),
              std::string::npos)
        << text_of(r);
}

// Checks the totals over the whole module and the order of the report's parts. The seven denial
// records make six denied permissions, because the read of etc_t files occurs twice.
TEST_F(FixtureReview, SummaryCountsAndOrder)
{
    GeneratedModule run(fixture_log());
    const Review r = make(run.options());
    const Summary& s = r.summary;
    EXPECT_EQ(s.lines, 12u);
    EXPECT_EQ(s.allow_lines, 6u);
    EXPECT_EQ(s.call_lines, 6u);
    EXPECT_EQ(s.denied, 6u);
    // The six denied permissions, and ten more: write, getattr and sys_admin
    // of the devlog and etc_t calls, missing_t, the tunable's dir getattr and
    // open, its file getattr, the optional read, file_type read and the
    // transition.
    EXPECT_EQ(s.granted, 16u);
    EXPECT_EQ(s.beyond, 10u);
    EXPECT_EQ(s.flagged_lines, 4u);
    EXPECT_EQ(s.transitions, 1u);
    // The attributes joined are domain, through demo_read_config, and unconfined_domain_type,
    // through demo_unconfined.
    EXPECT_EQ(s.memberships, 2u);
    EXPECT_EQ(s.not_expanded, 0u);

    const std::string text = text_of(r);
    const std::size_t summary = text.find("\nSummary\n"), missing = text.find("\nWould not install\n"),
                      flagged = text.find("\nFlagged lines\n"), lines = text.find("\nLines\n");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_LT(summary, missing);
    EXPECT_LT(missing, flagged);
    EXPECT_LT(flagged, lines);
    EXPECT_NE(text.find("  granted beyond the denials  10\n"), std::string::npos) << text;
    // Most flagged grants first, then most grants beyond the denials.
    const std::string section = text.substr(flagged, lines - flagged);
    // demo_unconfined leads with three flagged grants. The other three have one each, so their
    // grants beyond the denials decide: five for demo_tunable_write, two for demo_manage_devlog
    // and one for demo_rw_etc_files.
    const std::size_t a = section.find("demo_unconfined("), b = section.find("demo_tunable_write("),
                      c = section.find("demo_manage_devlog("), d = section.find("demo_rw_etc_files(");
    EXPECT_TRUE(a < b && b < c && c < d) << section;
    // Both searches start at the Lines heading, which skips the mentions of the same lines in the
    // flagged part above it.
    EXPECT_LT(text.find("  line " + std::to_string(line_of(r, "demo_unconfined(")->line.number), lines),
              text.find("  line " + std::to_string(line_of(r, "demo_rw_etc_files(")->line.number), lines));
    // The time is that of the later record: 22:13:20 plus 100 seconds is 22:15:00.
    EXPECT_NE(text.find("allow demo_t etc_t:file { read }  (2 times, last 2023-11-14T22:15:00+00:00)"),
              std::string::npos);
}

// The beyond column measures a grant against the denials, while adds measures it against what the
// policy and earlier module lines already give. So the getattr on etc_t files has 1 for beyond and
// 0 for adds: it was not denied in the log, but the policy already allows it.
TEST_F(FixtureReview, TsvOneGrantPerRow)
{
    GeneratedModule run(fixture_log());
    const Review r = make(run.options());
    const std::string tsv = tsv_of(r);
    EXPECT_TRUE(tsv.starts_with("module_line\tkind\tsource\ttarget\tclass\tpermission\tbeyond\tflag\tmissing\tcondition\t"
                                "adds\tbeyond_adds\n"));
    // The read is the allow line's, which comes first in the module.
    EXPECT_EQ(tsv_rows_of_line(tsv, line_of(r, "demo_rw_etc_files(")->line.number),
              (std::vector<std::string>{"call\tdemo_t\tetc_t\tfile\tread\t0\t\t\t\t0\t0",
                                        "call\tdemo_t\tetc_t\tfile\twrite\t1\tsystem files\t\t\t1\t1"}));
    // The policy gives every domain search on the file types, and demo_t
    // getattr on etc_t files; the write is not in force (demo_write_etc off).
    EXPECT_EQ(tsv_rows_of_line(tsv, line_of(r, "demo_tunable_write(")->line.number),
              (std::vector<std::string>{
                  "call\tdemo_t\tetc_t\tdir\tgetattr\t1\t\t\t\t1\t1",
                  "call\tdemo_t\tetc_t\tdir\tsearch\t0\t\t\t\t0\t0",
                  "call\tdemo_t\tetc_t\tdir\topen\t1\t\t\t\t1\t1",
                  "call\tdemo_t\tetc_t\tfile\twrite\t1\tsystem files\t\tif (demo_write_etc)\t0\t0",
                  "call\tdemo_t\tetc_t\tfile\tgetattr\t1\t\t\tif not (demo_write_etc)\t0\t0",
                  "call\tdemo_t\toptional_missing_t\tfile\tread\t1\t\toptional_missing_t\toptional\t0\t0",
              }));
    // Transitions and memberships share the permission column by putting their keyword before the
    // name. The membership row carries the same 8 and 8 that the text report gives for joining the
    // attribute.
    EXPECT_EQ(tsv_rows_of_line(tsv, line_of(r, "demo_unconfined(")->line.number),
              (std::vector<std::string>{
                  "call\tdemo_t\tbin_t\tfile\texecute\t0\t\t\t\t0\t0",
                  "call\tdemo_t\tunconfined_t\tprocess\ttransition\t1\tunconfined\t\t\t1\t1",
                  "call\tdemo_t\tbin_t\tprocess\ttype_transition unconfined_t\t1\tunconfined\t\t\t1\t1",
                  "call\tdemo_t\t\t\ttypeattribute unconfined_domain_type\t1\tunconfined\t\t\t8\t8",
              }));
    // The search was denied in the log, so it is not beyond, and it adds nothing because the
    // policy already gives it to every domain.
    EXPECT_EQ(tsv_rows_of_line(tsv, line_of(r, "allow demo_t bin_t:dir")->line.number),
              (std::vector<std::string>{"allow\tdemo_t\tbin_t\tdir\tsearch\t0\t\t\t\t0\t0"}));
}

// The review must count over the same window as the run that wrote the module, or its counts would
// not match the module's reasons.
TEST_F(FixtureReview, CountsKeepTheRunsTimeWindow)
{
    // The run at T0 + 1900 takes the denials of the last 30 minutes: from T0 + 100.
    GeneratedModule run(fixture_log(), true, T0 + 1900);
    // Thirty minutes are 1800 seconds, and T0 + 1900 - 1800 is T0 + 100. The record of exactly
    // that second is still inside.
    EXPECT_EQ(run.log_from_time_int, T0 + 100);
    const Review r = make(run.options());
    ASSERT_EQ(r.evidence.rules.size(), 1u);
    // The same read at T0 lies before the window, so the count is 1 here where a full run gives 2.
    EXPECT_EQ(r.evidence.rules[0].count, 1u);
    EXPECT_EQ(r.evidence.rules[0].newest, T0 + 100);
    EXPECT_EQ(r.summary.denied, 1u);
    EXPECT_NE(text_of(r).find("denials   " + run.paths.working_log + ", since 2023-11-14T22:15:00+00:00 (the last 30 minutes)"), std::string::npos);
}

// Interface calls are expanded by m4, whose syscmd and esyscmd builtins run shell commands. The
// review therefore checks a line before any of it reaches m4, and lines that fail the check are
// still listed, with a note in place of an expansion.
TEST_F(FixtureReview, LinesWithMoreThanPolicyNamesAreNeverGivenToM4)
{
    GeneratedModule run(fixture_log());
    // A module as a hostile log could make it: quotes, m4 builtins, blanks
    // and control bytes in its lines.
    const std::string marker = run.dir.file("ran");
    // The fourth and fifth lines look like ordinary interface calls with one plain argument. They
    // are refused for the name they call, so a check of the line's form would not be enough. The
    // last line is a proper call and shows that the lines before it do not stop the expansion.
    write_file(run.paths.module_file,
               "module my_policy_by_quorlin 1.0.0;\n\nrequire {\n\ttype demo_t;\n};\n\n"
               "allow demo_t etc_t:file { read`'syscmd(touch " + marker + ")' };\n"
               "allow scontext=u:r:kernel:s0 etc_t:file { read };\n"
               "demo_rw_etc_files(demo_t)`'syscmd(touch " + marker + ")\n"
               "syscmd(touch_it)\n"
               "esyscmd(demo_t)\n"
               "demo_rw_etc_files(demo_t\x1b[31m)\n"
               "demo_rw_etc_files(demo_t)\n");
    const Review r = make(run.options());
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_EQ(r.lines.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(r.lines[i].expanded) << r.lines[i].line.text;
        EXPECT_TRUE(r.lines[i].note.starts_with("not expanded")) << r.lines[i].line.text;
    }
    EXPECT_TRUE(r.lines[6].expanded);
    // An allow line is still read as written.
    EXPECT_EQ(grant_texts(r.lines[1]), (std::vector<std::string>{"allow scontext=u:r:kernel:s0 etc_t:file read"}));
    // The whole odd word is taken as the source type, and since the policy has no type of that
    // name, it is reported as missing.
    EXPECT_EQ(grant_of(r.lines[1], "etc_t", "file", "read")->missing,
              (std::vector<std::string>{"scontext=u:r:kernel:s0"}));
    EXPECT_EQ(r.summary.not_expanded, 6u);
    // Both output formats are checked together: the raw escape byte must not reach a terminal and
    // is written out as the four characters \x1b.
    const std::string text = text_of(r) + tsv_of(r);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("demo_t\\x1b[31m"), std::string::npos);
}

// The interface called here names two attributes that the compiled policy does not have. The store
// can tell them apart: one is declared by a module there, the other is declared nowhere and so is
// missing.
TEST_F(FixtureReview, AttributesTheBinaryLacksAreCheckedInTheStore)
{
    GeneratedModule run(fixture_log());
    write_file(run.paths.module_file,
               "module my_policy_by_quorlin 1.0.0;\n\nrequire {\n\ttype demo_t;\n};\n\ndemo_join_attributes(demo_t)\n");
    // Without a store (a policy named on its own), attributes stay unchecked.
    Review r = make(run.options());
    EXPECT_TRUE(r.missing.empty());
    // Without a store the review cannot tell whether such an attribute exists, so it reports none
    // as missing and says in a note that it did not check.
    EXPECT_NE(r.policy_note.find("attributes that the binary policy lacks are not checked"), std::string::npos);

    // The layout is that of a policy store: priority, module name, then the cil file.
    std::filesystem::create_directories(run.dir.file("store/400/demo"));
    write_file(run.dir.file("store/400/demo/cil"), "(typeattribute store_only_attr)\n");
    review::ReviewOptions options = run.options();
    options.store = run.dir.file("store");
    r = make(options);
    ASSERT_EQ(r.missing.size(), 1u);
    EXPECT_EQ(r.missing[0].kind + " " + r.missing[0].name, "attribute nowhere_attr");
    // The call is on the seventh line of the text written above, after the header, the require
    // block and two blank lines.
    EXPECT_EQ(r.missing[0].lines, (std::vector<std::size_t>{7}));
    EXPECT_EQ(r.policy_note, "");
}

// Rules that the generator could not use stand in the module as comments under a Set aside
// heading. The review reads those blocks back and lists them with what would not install, but does
// not count them as module lines.
TEST_F(FixtureReview, WouldNotInstallNamesWhatTheGeneratorSetAside)
{
    GeneratedModule run(fixture_log());
    write_file(run.paths.module_file,
               run.module() +
                   "\n# Set aside: /p/policy.33 lacks what these denials name, so no module can allow them.\n"
                   "# allow demo_t nsplugin_t:file { read };\t(type nsplugin_t)\n"
                   "# allow demo_t etc_t:sock_file { frob\x1b };\t(class sock_file)\n"
                   "# role ghost_r;\n"
                   "\n# Set aside: these denials name words that m4 would replace when the module is built, so no "
                   "module can allow them.\n"
                   "# allow demo_t etc_t:file { dnl };\t(m4 dnl)\n");
    const Review r = make(run.options());
    EXPECT_EQ(r.lines.size(), 12u);  // the same module lines as without the blocks
    ASSERT_EQ(r.set_aside.size(), 2u);
    // Rules are summed over both blocks, two in the first and one in the second. The role
    // statement has a count of its own.
    EXPECT_EQ(r.summary.set_aside_rules, 3u);
    EXPECT_EQ(r.summary.set_aside_roles, 1u);
    const std::string text = text_of(r);
    const std::size_t from = text.find("\nWould not install\n");
    ASSERT_NE(from, std::string::npos);
    // Cut out between its heading and the next, so that the checks below cannot be met by text
    // from another part of the report.
    const std::string section = text.substr(from, text.find("\nFlagged lines\n") - from);
    EXPECT_NE(section.find("  type  missing_t           line"), std::string::npos) << section;
    // The reason after the tab becomes an aligned column and the semicolon is dropped. Width is
    // measured after escaping: the rule with \x1b takes 41 characters and gets two blanks, the
    // shorter one takes 37 and gets six.
    EXPECT_NE(section.find("\n  set aside: /p/policy.33 lacks what these denials name, so no module can allow them.\n"
                           "    allow demo_t nsplugin_t:file { read }      (type nsplugin_t)\n"
                           "    allow demo_t etc_t:sock_file { frob\\x1b }  (class sock_file)\n"
                           "    role ghost_r\n"),
              std::string::npos)
        << section;
    EXPECT_NE(section.find("  set aside: these denials name words that m4 would replace when the module is built, so "
                           "no module can allow them.\n    allow demo_t etc_t:file { dnl }  (m4 dnl)\n"),
              std::string::npos)
        << section;
    EXPECT_NE(text.find("  set aside                   3 rules and 1 role (under Would not install)\n"),
              std::string::npos)
        << text;
    // Only blocks: the part is there all the same.
    GeneratedModule plain(fixture_log());
    // The types used here are all in the policy, so nothing is missing and the section appears
    // because of the set-aside block alone.
    write_file(plain.paths.module_file, "module my_policy_by_quorlin 1.0.0;\n\nrequire {\n\ttype demo_t;\n};\n\n"
                                        "allow demo_t bin_t:dir { search };\n\n"
                                        "# Set aside: x lacks what these denials name, so no module can allow them.\n"
                                        "# role ghost_r;\n");
    const Review only = make(plain.options());
    EXPECT_TRUE(only.missing.empty());
    EXPECT_NE(text_of(only).find("\nWould not install\n  set aside: x lacks"), std::string::npos) << text_of(only);
}

// Two cases with different outcomes: being told to use no policy refuses the review, while a
// policy file that cannot be read still gives one, without the counts that depend on the policy.
TEST_F(FixtureReview, WithoutAnyPolicyThereIsNoReview)
{
    GeneratedModule run(fixture_log());
    review::ReviewOptions options = run.options();
    options.no_policy = true;
    std::ostringstream out, err;
    // The long delay keeps progress messages away, so standard error can be compared as a whole.
    EXPECT_FALSE(print_review(options, Format::Text, out, err, "quorlin-generate", std::chrono::hours(1)));
    EXPECT_EQ(err.str(), "quorlin-generate: cannot review the module: the review needs a policy\n");
    EXPECT_EQ(out.str(), "");

    // A policy that cannot be read: the review says so and counts nothing
    // at type level.
    options.no_policy = false;
    options.policy = run.dir.file("no-policy.33");
    const Review r = make(options);
    // A cleared counted flag tells readers of the summary that its figures at type level were not
    // worked out, which differs from a result of zero.
    EXPECT_FALSE(r.summary.counted);
    EXPECT_EQ(r.policy_note, "cannot read " + options.policy + " (missing)");
    const std::string text = text_of(r);
    EXPECT_NE(text.find("what the module adds to the policy is not counted: there is no policy to count against"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("; adds "), std::string::npos);
    std::ostringstream tsv;
    write_tsv(tsv, r);
    // The last two columns are left empty instead of showing 0, so that not counted cannot be
    // mistaken for adds nothing.
    EXPECT_NE(tsv.str().find("\tread\t0\t\t\t\t\t\n"), std::string::npos) << tsv.str();
}

TEST(Printing, ControlBytesAndTimes)
{
    // Bytes outside printable ASCII become \x and two hex digits, and a backslash is doubled so
    // that an escape cannot be confused with the same characters in the input. The accented letter
    // is two bytes in UTF-8 and so gives two escapes.
    EXPECT_EQ(printable("a\tb\nc\\d\x7f\xc3\xa9"), "a\\x09b\\x0ac\\\\d\\x7f\\xc3\\xa9");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(iso_local_time(T0), "2023-11-14T22:13:20+00:00");
    // In this notation the sign is reversed: -1 means one hour east of UTC, hence 23:13:20 with
    // +01:00.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(iso_local_time(T0), "2023-11-14T23:13:20+01:00");
    // The zone belongs to the whole process, so it is put back for tests that run later.
    setenv("TZ", "UTC", 1);
    tzset();
}

// Progress goes to standard error once the work has lasted longer than the delay, so the review on
// standard output stays the same either way.
TEST_F(FixtureReview, ProgressOnlyWhenTheWorkTakesOverASecond)
{
    GeneratedModule run(fixture_log());
    // Quiet for as long as the work takes.
    std::ostringstream out, err;
    ASSERT_TRUE(print_review(run.options(), Format::Text, out, err, "quorlin-generate", std::chrono::hours(1)));
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(out.str().starts_with("Review of "));

    // Past the second that m4 takes here, the progress shows.
    const std::string slow = run.dir.file("slow-m4");
    // The script sleeps for 1.2 seconds, past the default delay, and then becomes the real m4 with
    // the same arguments, so the expansion itself is unchanged.
    testsupport::write_script(slow, "sleep 1.2\nexec m4 \"$@\"\n");
    review::ReviewOptions options = run.options();
    options.m4 = slow;
    std::ostringstream out2, err2;
    ASSERT_TRUE(print_review(options, Format::Tsv, out2, err2, "quorlin-generate"));
    EXPECT_NE(err2.str().find("quorlin-generate: review: "), std::string::npos) << err2.str();
    EXPECT_TRUE(out2.str().starts_with("module_line\t"));

    options.include_dir = run.dir.file("no-headers");
    std::ostringstream out3, err3;
    EXPECT_FALSE(print_review(options, Format::Text, out3, err3, "quorlin-generate"));
    // Searched for instead of compared whole, because progress messages may stand in the same
    // stream.
    EXPECT_NE(err3.str().find("quorlin-generate: cannot review the module: "), std::string::npos);
}

// A stream without a buffer is in a failed state from the start. A review that was made but could
// not be written must still return false, and the message differs from the one for a review that
// cannot be made.
TEST_F(FixtureReview, AReviewThatCannotBeWrittenSaysSo)
{
    GeneratedModule run(fixture_log());
    std::ostream broken(nullptr);  // every write fails, as on a full disk
    std::ostringstream err;
    EXPECT_FALSE(print_review(run.options(), Format::Text, broken, err, "quorlin-generate", std::chrono::hours(1)));
    EXPECT_EQ(err.str(), "quorlin-generate: cannot write the review\n");
}

// Runs the built program instead of the library. Asking for a review must not change the module
// file: four runs with different options have to write the same module.
TEST_F(FixtureReview, TheProgramPrintsTheReviewAndLeavesTheModuleAsItIs)
{
    // Takes the arguments by value because it puts the audit log option in front of them. The
    // paths are relative, as the program is started inside the given folder.
    const auto program = [](const std::string& dir, std::vector<std::string> args, std::string& out) {
        args.insert(args.begin(), {"--audit-log", "audit.log"});
        const testsupport::ProgramRun run = testsupport::run_in(dir, QUORLIN_GENERATE_BIN, args);
        out = run.out;
        return run.status;
    };
    // The chosen option comes first in the list, which lets the TSV case below insert its value
    // directly after it.
    const auto reviewing = [](const std::string& option) {
        return std::vector<std::string>{option, "--review-policy", fixture_policy(), "--review-include-dir",
                                        include_dir()};
    };
    GeneratedModule plain(fixture_log()), reviewed(fixture_log()), only(fixture_log()), tsv(fixture_log());
    // The generator run in the constructor has already used the working logs. Emptying them lets
    // the program start from the same state in each folder.
    for (const GeneratedModule* r : {&plain, &reviewed, &only, &tsv})
        write_file(r->paths.working_log, "");
    std::string out_plain, out_review, out_only, out_tsv, out;
    ASSERT_EQ(program(plain.dir.path(), {"--policy", fixture_policy()}, out_plain), 0);
    ASSERT_EQ(program(reviewed.dir.path(), reviewing("--review"), out_review), 0)
        << read_file(reviewed.dir.file("stderr"));
    ASSERT_EQ(program(only.dir.path(), reviewing("--review-only"), out_only), 0);
    std::vector<std::string> tsv_args = reviewing("--review-format");
    // Placed right behind --review-format, since the option takes the next argument as its value.
    tsv_args.insert(tsv_args.begin() + 1, "tsv");
    ASSERT_EQ(program(tsv.dir.path(), tsv_args, out_tsv), 0);

    const std::string module = plain.module();
    EXPECT_EQ(reviewed.module(), module);
    EXPECT_EQ(only.module(), module);
    EXPECT_EQ(tsv.module(), module);
    EXPECT_EQ(out_plain, module);
    EXPECT_TRUE(out_review.starts_with(module + "\nReview of ./my_policy_by_quorlin.te\n")) << out_review;
    EXPECT_TRUE(out_only.starts_with("Review of ./my_policy_by_quorlin.te\n"));
    // The extra character skipped is the blank line between the module and the review. After it,
    // both options print the same review.
    EXPECT_EQ(out_only, out_review.substr(module.size() + 1));
    EXPECT_TRUE(out_tsv.starts_with(module + "\nmodule_line\tkind\t"));

    // Status 64 stands for a wrong command line: here an unknown format, and below an option
    // without its value.
    EXPECT_EQ(program(plain.dir.path(), {"--review-format=xml"}, out), 64);
    EXPECT_EQ(program(plain.dir.path(), {"--review-policy"}, out), 64);
    // No module: the message as always, a word on standard error, the same status.
    GeneratedModule none({denial(T0, "read", "etc_t", "file")});
    write_file(none.paths.audit_log, "type=SYSCALL msg=audit(1700000000.1:1): nothing here\n");
    write_file(none.paths.working_log, "");
    EXPECT_EQ(program(none.dir.path(), reviewing("--review-only"), out), 0);
    EXPECT_TRUE(out.starts_with("Your log is perfect !!\n"));
    EXPECT_EQ(read_file(none.dir.file("stderr")), "quorlin-generate: no module to review\n");
    // A review that cannot be made (a folder without interface files):
    // status 69, the module written all the same.
    std::filesystem::create_directories(plain.dir.file("no-interfaces"));
    EXPECT_EQ(program(plain.dir.path(), {"--review", "--policy", fixture_policy(), "--review-include-dir", "no-interfaces"},
                      out),
              69);
    EXPECT_TRUE(out.starts_with(module));
    // A folder that does not exist is a bad option.
    EXPECT_EQ(program(plain.dir.path(), {"--review", "--review-include-dir", "/nonexistent"}, out), 64);
}

// A module text held in memory is what is reviewed, whatever the module
// file holds by then; the file only names the module.
TEST_F(FixtureReview, AModuleTextInMemoryIsReviewedInsteadOfTheFile)
{
    // The file's module is reviewed first as the reference. The file is then overwritten with a
    // different one, so equal reports prove that the text in memory was used.
    GeneratedModule run(fixture_log());
    const std::string generated = run.module();
    const Review from_file = make(run.options());

    write_file(run.paths.module_file, "module my_policy_by_quorlin 1.0.0;\nallow demo_t etc_t:dir { search };\n");
    review::ReviewOptions options = run.options();
    options.module_text = generated;
    const Review from_memory = make(options);
    EXPECT_EQ(text_of(from_memory), text_of(from_file));
    EXPECT_EQ(from_memory.module_file, run.paths.module_file);

    // Also when there is no file at all; and a text that is no module is refused.
    std::filesystem::remove(run.paths.module_file);
    // The options still hold the text, so removing the file makes no difference to the result.
    EXPECT_EQ(text_of(make(options)), text_of(from_file));
    // A text without a module is refused, and the message names the module file although the text
    // came from memory.
    options.module_text = "dravik_interface.csv is missing!!\n";
    Review refused;
    std::string error;
    EXPECT_FALSE(make_review(options, refused, error));
    EXPECT_EQ(error, run.paths.module_file + " holds no module");
}

// Each line's review on its own is the block that the whole text holds for it.
TEST_F(FixtureReview, OneLinesReviewIsItsBlockOfTheText)
{
    GeneratedModule run(fixture_log());
    const Review r = make(run.options());
    const std::string text = text_of(r);
    ASSERT_FALSE(r.lines.empty());
    for (const LineReview& line : r.lines) {
        std::ostringstream one;
        // The width has to be the one the full report uses for this review. With another padding
        // of the number the block would not be found in the text.
        write_line(one, r, line, line_number_width(r));
        const std::string block = one.str();
        const std::size_t at = text.find(block);
        ASSERT_NE(at, std::string::npos) << block;
        // The block ends where the next line's block (or the text) begins.
        const std::size_t end = at + block.size();
        // Seven characters are compared, the length of the start of a line heading. This rules out
        // a block that is just the beginning of the real one.
        EXPECT_TRUE(end == text.size() || text.compare(end, 7, "  line ") == 0) << block;
    }
}

// A long grant list is cut after the rows asked for, and says how many more.
TEST(Printing, OneLinesGrantListIsCutWithHowManyMore)
{
    // The review is built by hand, so this test needs neither checkpolicy nor a generator run.
    Review r;
    LineReview line;
    line.line.kind = LineKind::Call;
    line.line.number = line.line.last = 7;
    line.line.text = "demo_many(demo_t)";
    line.expanded = true;
    // Grants refer to a context by index, so the line needs one entry even though no condition
    // applies.
    line.contexts.emplace_back();
    for (int i = 0; i < 15; ++i) {
        ReviewedGrant g;
        g.grant.source = "demo_t";
        // Adding 10 gives the names two digits each, type10_t to type24_t, so they have the same
        // width and sort in the order they were added.
        g.grant.target = "type" + std::to_string(i + 10) + "_t";
        g.grant.objclass = "file";
        g.grant.perm = "read";
        g.permission = true;
        line.grants.push_back(g);
    }
    // Set by hand because write_line prints this figure in the heading and the expansion that
    // would normally count it is not run here.
    line.permissions = 15;
    r.lines.push_back(line);

    const auto rows = [&](std::size_t max_rows) {
        std::ostringstream out;
        // The width of 3 pads the number 7 with two blanks, which is where the wide gap in the
        // expected heading comes from.
        write_line(out, r, r.lines[0], 3, max_rows);
        return testsupport::lines_of(out.str());
    };
    const std::vector<std::string> all = rows(std::numeric_limits<std::size_t>::max());
    const std::vector<std::string> cut = rows(12);
    ASSERT_EQ(all.size(), 2u + 15u);  // heading, why, 15 grant rows
    EXPECT_EQ(all[0], "  line   7  demo_many(demo_t)    15 granted, 0 beyond");
    EXPECT_EQ(all[2], "    grants  allow demo_t type10_t:file { read }");
    // The limit applies to the grant rows alone. Heading and reason come on top, and so does the
    // closing row, which reports 15 - 12 = 3 left out.
    ASSERT_EQ(cut.size(), 2u + 12u + 1u);
    EXPECT_EQ(std::vector<std::string>(cut.begin(), cut.begin() + 14),
              std::vector<std::string>(all.begin(), all.begin() + 14));
    EXPECT_EQ(cut.back(), "            ... and 3 more");
    // A limit equal to the number of grants cuts nothing, so no closing row appears.
    EXPECT_EQ(rows(15), all);
}
