// Whole runs from fixture audit logs: module bytes and the working log.
#include "generator/pattern.h"
#include "generator/run.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace generator;
using testsupport::denial_lines;
using testsupport::fixture;
using testsupport::fixture_path;
using testsupport::read_file;
using testsupport::RunDir;
using testsupport::write_file;

TEST(Pipeline, FixtureLogsGiveTheirModulesByteForByte)
{
    // audit_edge.log: a context without a level, categories, a type without _t
    // (my_type), contexts with no type at all (kernel, a CIL-style name: no
    // rule), a second brace group after the permissions, a line without tclass=.
    // audit_hostile.log: file and command names holding m4, braces, fake
    // fields and slow patterns, fake fields in a user-space command line,
    // setcontext on association, a line without contexts.
    for (const char* name : {"audit_buildable", "audit_edge", "audit_hostile"}) {
        SCOPED_TRACE(name);
        RunDir w("");
        const std::string log = fixture(std::string(name) + ".log");
        ASSERT_EQ(w.run_on(log), RunOutcome::Module);
        EXPECT_EQ(w.module(), fixture(std::string(name) + ".te"));
        EXPECT_EQ(w.working(), denial_lines(log));
    }
}

TEST(Pipeline, FixtureLogWithACatalogueGivesItsModuleByteForByte)
{
    // cat_class_names.csv holds lines of the installed catalogue whose keys
    // (fs_t:filesystem, user_home_t:filesystem) begin with the denied
    // user_home_t:file and fs_t:file: the key test compares whole class
    // names, so only userdom_read_user_home_content_files is called.
    RunDir w(fixture("cat_class_names.csv"));
    ASSERT_EQ(w.run_on(fixture("audit_class_names.log")), RunOutcome::Module);
    EXPECT_EQ(w.module(), fixture("audit_class_names.te"));
}

TEST(Pipeline, RotatedAuditLogAddsOnlyNewRecords)
{
    const std::string log = fixture("audit_buildable.log");
    std::istringstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string first, second;
    for (std::size_t i = 0; i < lines.size(); ++i)
        (i < lines.size() / 2 ? first : second) += lines[i] + "\n";

    RunDir w("");
    ASSERT_EQ(w.run_on(first), RunOutcome::Module);
    const std::string after_first = w.working();
    EXPECT_EQ(after_first, denial_lines(first));

    // The audit log was rotated: it now holds the second half, with the last
    // record of the first half repeated at its top.
    std::string repeated;
    for (std::size_t i = 0; i < lines.size() / 2; ++i)
        if (lines[i].find("denied") != std::string::npos)
            repeated = lines[i] + "\n";
    ASSERT_FALSE(repeated.empty());
    ASSERT_EQ(w.run_on(repeated + second), RunOutcome::Module);
    EXPECT_EQ(w.working(), denial_lines(log));
    EXPECT_EQ(w.module(), fixture("audit_buildable.te"));

    // Nothing new: the working log stays byte for byte the same.
    ASSERT_EQ(w.run_on(second), RunOutcome::Module);
    EXPECT_EQ(w.working(), denial_lines(log));
}

TEST(Pipeline, HandWrittenNoteTakesEveryRecordAgainWithTheSameModule)
{
    const std::string log = fixture("audit_buildable.log");
    RunDir w("");
    const std::string note = "# looked at these on Monday";  // no line feed
    write_file(w.options.paths.working_log, denial_lines(log) + note);
    ASSERT_EQ(w.run_on(log), RunOutcome::Module);
    EXPECT_EQ(w.working(), denial_lines(log) + note + "\n" + denial_lines(log));
    EXPECT_EQ(w.module(), fixture("audit_buildable.te"));
}

TEST(Pipeline, RealLogsGiveTheirModulesByteForByte)
{
    // The modules in fixtures/real are those of a run with an empty catalogue.
    // Against the logs of the same name in the shared folder they show that
    // real records give the same module as before the field rules, except
    // that udica's CIL-style source type (my_container.process) makes no
    // rule, so its run ends as for a log without denials.
    const std::string dir = QUORLIN_REAL_LOGS;
    for (const char* name : {"setroubleshoot_testdata", "udica_append_avc", "gentoo_refpolicy_mcs"}) {
        const std::string path = dir + "/" + name + ".log";
        if (!testsupport::file_exists(path)) {
            GTEST_SKIP() << "real logs are absent (" << path << ")";
        }
        SCOPED_TRACE(name);
        RunDir w("");
        w.options.paths.audit_log = path;
        const std::string golden = fixture(std::string("real/") + name + ".te");
        EXPECT_EQ(w.run(), golden == testsupport::kPerfectModule ? RunOutcome::Perfect : RunOutcome::Module);
        EXPECT_EQ(w.module(), golden);
        // Every whole line with "denied" and a record time was taken, in order.
        const Pattern record_time("\\([0-9]{10}");
        std::string expected;
        std::istringstream in(read_file(path));
        for (std::string line; std::getline(in, line);)
            if (line.find("denied") != std::string::npos && record_time.found_in(line))
                expected += line + "\n";
        EXPECT_EQ(w.working(), expected);
    }
}
