// Run frame, working log and denial parsing.
#include "generator/files.h"
#include "generator/intake/denials.h"
#include "generator/intake/line_reader.h"
#include "generator/intake/scanners.h"
#include "generator/intake/working_log.h"
#include "generator/pattern.h"
#include "generator/run.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace generator;
using testsupport::read_file;
using testsupport::avc;
using testsupport::RunDir;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

const std::string& kMissing = testsupport::kMissingModule;
const std::string& kNoLine = testsupport::kNoLineModule;
const std::string& kPerfect = testsupport::kPerfectModule;

}  // namespace

// ---------------------------------------------------------------- frame

TEST(RunFrame, EarlyExitsWriteTheirMessageAndLeaveTheWorkingLog)
{
    struct Case {
        const char* name;
        bool catalogue;
        const char* audit;  // nullptr: no audit log file
        RunOutcome outcome;
        std::string module;
        const char* error;  // the file named and the reason
    };
    const std::string denial = avc("1700000000.100:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    const Case cases[] = {
        {"no catalogue, no audit log", false, nullptr, RunOutcome::MissingCatalogue, kMissing,
         "dravik_interface.csv: missing"},
        {"no catalogue, audit log with a denial", false, "x", RunOutcome::MissingCatalogue, kMissing,
         "dravik_interface.csv: missing"},
        {"missing audit log", true, nullptr, RunOutcome::NoAuditLine, kNoLine, "audit.log: missing"},
        {"zero-length audit log", true, "", RunOutcome::NoAuditLine, kNoLine, "audit.log: empty"},
        {"audit log of one empty line passes", true, "\n", RunOutcome::Perfect, kPerfect, ""},
        {"no denial anywhere", true, "type=DAEMON_START msg=audit(1700000000.1:1): ok\n", RunOutcome::Perfect,
         kPerfect, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunDir d;
        if (c.catalogue)
            write_file(d.options.paths.catalogue, "");
        if (c.audit)
            write_file(d.options.paths.audit_log, std::string(c.audit) == "x" ? denial + "\n" : c.audit);
        write_file(d.options.paths.working_log, "note\n");
        write_file(d.options.paths.module_file, "old content\n");
        EXPECT_EQ(d.run(), c.outcome);
        EXPECT_EQ(d.module(), c.module);
        if (*c.error) {
            EXPECT_EQ(d.last.error, d.dir.path() + "/" + c.error);
        } else {
            EXPECT_EQ(d.last.error, "");
        }
        if (c.outcome != RunOutcome::Perfect) {
            EXPECT_EQ(d.working(), "note\n");
        }
    }

    // An audit log whose read fails (EIO) is not called empty.
    RunDir d;
    write_file(d.paths.catalogue, "");
    std::filesystem::create_symlink("/proc/self/mem", d.paths.audit_log);
    EXPECT_EQ(d.run(), RunOutcome::NoAuditLine);
    EXPECT_EQ(d.module(), kNoLine);
    EXPECT_EQ(d.last.error, d.paths.audit_log + ": cannot be read (Input/output error)");
}

TEST(RunFrame, PerfectAfterTheWorkingLogWasUpdated)
{
    RunDir d;
    write_file(d.options.paths.catalogue, "");
    // A denial without a record time is not taken; the working log keeps
    // lines without "denied" and they do not count.
    write_file(d.options.paths.audit_log, "denied but no time\n");
    write_file(d.options.paths.working_log, "msg=audit(1600000000.1:1): granted\n");
    EXPECT_EQ(d.run(), RunOutcome::Perfect);
    EXPECT_EQ(d.module(), kPerfect);
    EXPECT_EQ(d.working(), "msg=audit(1600000000.1:1): granted\n");
}

TEST(RunFrame, ModuleFileThatCannotBeReplacedIsReported)
{
    RunDir d;
    write_file(d.options.paths.catalogue, "");
    write_file(d.options.paths.audit_log,
               avc("1700000000.1:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file") + "\n");
    std::filesystem::create_directory(d.options.paths.module_file);
    EXPECT_EQ(d.run(), RunOutcome::ModuleUnwritable);
    EXPECT_EQ(d.last.error, d.options.paths.module_file + ": not a regular file");
    EXPECT_TRUE(std::filesystem::is_directory(d.options.paths.module_file));
    // The working log was brought up to date before the module was written.
    EXPECT_NE(d.working().find("denied"), std::string::npos);
}

TEST(RunFrame, TemporariesOfKilledRunsAreRemovedOthersKept)
{
    RunDir d;
    write_file(d.options.paths.catalogue, "");
    write_file(d.options.paths.audit_log,
               avc("1700000000.1:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file") + "\n");
    // Left by a run killed before its rename; one still being written (held
    // locked); and files that only look alike.
    const std::string stale = d.dir.file(".my_policy_by_quorlin.te.Ab12Cd");
    const std::string busy = d.dir.file(".my_policy_by_quorlin.te.Xy34Zw");
    const std::string longer = d.dir.file(".my_policy_by_quorlin.te.Ab12Cd7");
    const std::string other = d.dir.file(".audit_log_mine_must_be_here.Ab12Cd");
    for (const std::string& f : {stale, busy, longer, other})
        write_file(f, "partial module");
    const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Only under the lock of the folder: a write without it removes nothing.
    std::string error;
    ASSERT_TRUE(replace_file(d.paths.module_file, "unlocked\n", error)) << error;
    EXPECT_TRUE(testsupport::file_exists(stale));

    EXPECT_EQ(d.run(), RunOutcome::Module);
    EXPECT_FALSE(testsupport::file_exists(stale));
    EXPECT_TRUE(testsupport::file_exists(busy));
    EXPECT_TRUE(testsupport::file_exists(longer));
    EXPECT_TRUE(testsupport::file_exists(other));
    ::close(held);
    EXPECT_NE(d.module().find("allow a_t b_t:file { read };"), std::string::npos);
}

TEST(RunFrame, ARunTakesTheLockOfItsFolderBeforeItOpensAnything)
{
    // While another process holds the folder, neither a normal run nor an
    // early exit opens, creates or writes anything; each goes on when the
    // lock is released.
    for (const bool catalogue : {true, false}) {
        SCOPED_TRACE(catalogue ? "normal run" : "early exit");
        RunDir d;
        if (catalogue)
            write_file(d.paths.catalogue, "");
        write_file(d.paths.audit_log,
                   avc("1700000000.1:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file") + "\n");
        write_file(d.paths.module_file, "old content\n");
        const int folder = ::open(d.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ASSERT_EQ(::flock(folder, LOCK_EX), 0);
        std::atomic<bool> done{false};
        std::thread run([&] {
            d.run();
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done) << "the run did not wait for the lock of its folder";
        EXPECT_EQ(d.module(), "old content\n");
        EXPECT_FALSE(testsupport::file_exists(d.paths.working_log));
        ::close(folder);
        run.join();
        if (catalogue) {
            EXPECT_EQ(d.last.outcome, RunOutcome::Module);
            EXPECT_NE(d.module().find("allow a_t b_t:file { read };"), std::string::npos);
        } else {
            EXPECT_EQ(d.last.outcome, RunOutcome::MissingCatalogue);
            EXPECT_EQ(d.module(), kMissing);
        }
    }

    // A folder that cannot be locked ends the run before anything is written.
    RunDir d("");
    write_file(d.paths.audit_log, avc("1700000000.1:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file") + "\n");
    d.options.paths.module_file = d.dir.file("gone/my_policy_by_quorlin.te");
    EXPECT_EQ(d.run(), RunOutcome::ModuleUnwritable);
    EXPECT_EQ(d.last.error, d.dir.file("gone") + ": cannot be opened to be locked (No such file or directory)");
    EXPECT_FALSE(testsupport::file_exists(d.paths.working_log));
}

TEST(RunFrame, DirectoryLocksOfOneProcessAndTheirFolders)
{
    EXPECT_EQ(folder_of("x"), ".");
    EXPECT_EQ(folder_of("./x"), ".");
    EXPECT_EQ(folder_of("/x"), "/");
    EXPECT_EQ(folder_of("/a/b/x"), "/a/b");

    // The working log and the module file in two folders: both are held.
    TempDir one, two;
    Paths paths;
    paths.working_log = one.file("w");
    paths.module_file = two.file("m");
    std::vector<DirectoryLock> locks;
    std::string error;
    ASSERT_TRUE(lock_run_folders(paths, locks, error)) << error;
    EXPECT_EQ(locks.size(), 2u);
    for (const TempDir* dir : {&one, &two}) {
        const int probe = ::open(dir->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
        ::close(probe);
    }
    locks.clear();
    paths.module_file = one.file("m");
    ASSERT_TRUE(lock_run_folders(paths, locks, error)) << error;
    EXPECT_EQ(locks.size(), 1u);
    locks.front().release();
    EXPECT_FALSE(locks.front().held());
    const int probe = ::open(one.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

TEST(RunFrame, WhatWasNotReadIsSaid)
{
    const std::string good = avc("1700000000.100:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    const std::string good2 = avc("1700000000.200:2", "write", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    const std::string interpreted =
        "type=AVC msg=audit(06/18/2025 09:12:11.727:4997933) : avc:  denied  { read } for  pid=812 comm=httpd "
        "scontext=system_u:system_r:httpd_t:s0 tcontext=system_u:object_r:var_t:s0 tclass=file permissive=0";
    const std::string zero = "type=AVC msg=audit(0.0:4): avc:  denied  { read } for  pid=1 scontext=u:r:a_t:s0 "
                             "tcontext=u:object_r:b_t:s0 tclass=file";
    const std::string bare = "avc:  denied  { write } for  pid=9 scontext=u:r:a_t:s0 tcontext=u:object_r:b_t:s0 tclass=file";
    const std::string huge = avc("1700000000.300:3", "open", "u:r:a_t:s0", "u:object_r:b_t:s0", "file",
                                 " name=\"" + std::string(70000, 'n') + "\"");
    const std::string stamp_sentence =
        " lines with \"denied\" carry no audit(SECONDS.MILLISECONDS:SERIAL) stamp and were not read";
    const std::string interpreted_note = " (interpreted ausearch output? ausearch --raw gives what quorlin reads)";
    const std::string long_sentence = " lines longer than 65536 bytes are not records and were not read";

    RunDir d("");
    const std::string& audit = d.paths.audit_log;
    const std::string rotated = audit + ".1";
    const std::string& working = d.paths.working_log;
    struct Case {
        const char* name;
        std::string rotated;  // "": none
        std::string audit;
        std::string working;
        RunOutcome outcome;
        std::vector<std::string> unread;
    };
    const Case cases[] = {
        {"a log of interpreted ausearch output is not called perfect in silence", "",
         interpreted + "\n" + interpreted + "\n" + interpreted + "\n", "", RunOutcome::Perfect,
         {audit + ": 3" + stamp_sentence + interpreted_note}},
        {"lines without a stamp that is not an interpreted one", "", zero + "\n" + bare + "\n" + good + "\n", "",
         RunOutcome::Module, {audit + ": 2" + stamp_sentence}},
        {"each file in reading order, its stamp sentence before its length sentence",
         bare + "\n" + huge + "\n" + good + "\n", interpreted + "\n" + good2 + "\n" + huge + "\n", "", RunOutcome::Module,
         {rotated + ": 1" + stamp_sentence, rotated + ": 1" + long_sentence,
          audit + ": 1" + stamp_sentence + interpreted_note, audit + ": 1" + long_sentence}},
        {"an over-long piece at the end of an audit log", "", good + "\n" + std::string(70000, 'z'), "",
         RunOutcome::Module, {audit + ": 1" + long_sentence}},
        {"the working log's over-long lines", "", good + "\n", huge + "\n" + huge, RunOutcome::Module,
         {working + ": 2" + long_sentence}},
        {"nothing to say", good + "\n", good2 + "\n", good + "\n", RunOutcome::Module, {}},
        // The anchor is in the audit log: its older rotated log is not read.
        {"only the logs a run reads", bare + "\n", good + "\n" + bare + "\n" + good2 + "\n", good + "\n",
         RunOutcome::Module, {audit + ": 1" + stamp_sentence}},
        // Read twice (to find where the new records start, then to append
        // them), each line is counted once.
        {"around the copies of the anchor", "", good + "\n" + bare + "\n" + good + "\n" + zero + "\n" + good2 + "\n",
         good + "\n" + good + "\n", RunOutcome::Module, {audit + ": 2" + stamp_sentence}},
        {"between the anchor and the next record", "", zero + "\n" + good + "\n" + bare + "\n" + good2 + "\n",
         good + "\n" + good + "\n", RunOutcome::Module, {audit + ": 2" + stamp_sentence}},
        {"the anchor in no log", "", zero + "\n" + good2 + "\n", huge + "\n" + good + "\n", RunOutcome::Module,
         {audit + ": 1" + stamp_sentence, working + ": 1" + long_sentence}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(rotated);
        if (!c.rotated.empty())
            write_file(rotated, c.rotated);
        write_file(audit, c.audit);
        write_file(working, c.working);
        EXPECT_EQ(d.run(), c.outcome);
        EXPECT_EQ(d.last.unread, c.unread);
    }

    // A working log that could not be updated says nothing of the logs.
    std::filesystem::remove(working);
    std::filesystem::create_directory(working);
    write_file(audit, bare + "\n");
    EXPECT_EQ(d.run(), RunOutcome::WorkingLogFailed);
    EXPECT_TRUE(d.last.unread.empty());
}

TEST(RunFrame, TimeWindow)
{
    TimeRange range;
    EXPECT_EQ(range.set_time_real(1700001800), 1700000000);
    EXPECT_EQ(range.log_from_time_int, 1700000000);
    EXPECT_EQ(range.set_time_all_real(), 0);
    EXPECT_EQ(range.log_from_time_int, 0);
    range.set_time();
    EXPECT_EQ(range.log_state, 1);
    range.set_time_all();
    EXPECT_EQ(range.log_state, 0);

    // Clock at 1700003600: a denial exactly 1800 s old yields a rule, 1801 s not.
    const std::string in_window = avc("1700001800.5:7", "read", "u:r:in_t:s0", "u:object_r:b_t:s0", "file");
    const std::string too_old = avc("1700001799.5:6", "read", "u:r:old_t:s0", "u:object_r:b_t:s0", "file");
    for (int state : {0, 1}) {
        SCOPED_TRACE(state);
        RunDir d;
        write_file(d.options.paths.catalogue, "");
        write_file(d.options.paths.audit_log, too_old + "\n" + in_window + "\n");
        d.range.log_state = state;
        d.range.log_from_time_int = 12345;  // recomputed by every run
        ASSERT_EQ(d.run(), RunOutcome::Module);
        EXPECT_EQ(d.range.log_from_time_int, state == 0 ? 0 : 1700001800);
        const std::string m = d.module();
        EXPECT_NE(m.find("allow in_t b_t:file"), std::string::npos);
        EXPECT_EQ(m.find("allow old_t b_t:file") != std::string::npos, state == 0);
        // Roles and records are taken whatever the window says.
        EXPECT_NE(d.working().find("old_t"), std::string::npos);
    }
}

TEST(RunFrame, CatalogueRead)
{
    struct Case {
        const char* content;
        List entries;
    };
    const Case cases[] = {
        {"", {""}},
        {"\n", {"", ""}},
        {"a,b,c\nd,e,f\n", {"a,b,c", "d,e,f", ""}},
        {"a,b,c\nd,e,f", {"a,b,c", "d,e,f"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("cat"), c.content);
        EXPECT_EQ(read_catalogue(dir.file("cat")), c.entries) << c.content;
    }
    TempDir dir;
    EXPECT_FALSE(read_catalogue(dir.file("missing")));
    EXPECT_FALSE(read_catalogue(dir.path()));  // a directory
    // A line far longer than any fixed buffer is read whole.
    write_file(dir.file("long"), std::string(20000, 'x') + "\nend");
    EXPECT_EQ(read_catalogue(dir.file("long")), (List{std::string(20000, 'x'), "end"}));

    // A regular file whose read fails (EIO) is refused like one that does
    // not open, and the run says why instead of using what was read.
    std::string reason;
    EXPECT_FALSE(read_catalogue(dir.file("missing"), &reason));
    EXPECT_EQ(reason, "missing");
    std::filesystem::create_symlink("/proc/self/mem", dir.file("unreadable"));
    EXPECT_FALSE(read_catalogue(dir.file("unreadable"), &reason));
    EXPECT_EQ(reason, "cannot be read (Input/output error)");
    RunDir d;
    std::filesystem::create_symlink("/proc/self/mem", d.paths.catalogue);
    write_file(d.paths.audit_log, avc("1700000000.1:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file") + "\n");
    EXPECT_EQ(d.run(), RunOutcome::MissingCatalogue);
    EXPECT_EQ(d.last.error, d.paths.catalogue + ": cannot be read (Input/output error)");
    EXPECT_EQ(d.module(), kMissing);
}

// ---------------------------------------------------------------- working log

TEST(RecordStamp, MatchesTheRecordTimePatternOnEveryFixtureLine)
{
    // The scanner must find the same ten digits as the pattern "\([0-9]{10}".
    const Pattern record_time("\\([0-9]{10}");
    std::vector<std::string> lines = {
        "", "(", "(123456789", "(1234567890", "x(12345(1234567890.5:6)", "((1234567890", "(12345678901234",
        "audit(1700000000.123:45)", "audit(1700000000.:45)", "audit(1700000000.1:)", "(１２3",
    };
    for (const std::string& line : testsupport::fixture_log_lines())
        lines.push_back(line);
    for (const auto& line : lines) {
        std::string_view m;
        const bool found = record_time.find(line, &m);
        const auto stamp = record_stamp(line);
        ASSERT_EQ(found, stamp.has_value()) << line;
        if (found) {
            EXPECT_EQ(stamp->seconds, std::stoll(std::string(m.substr(1)))) << line;
        }
    }
}

TEST(RecordStamp, FullStampOrdering)
{
    struct Case {
        const char* record;
        const char* bound;
        bool later;
    };
    const Case cases[] = {
        {"(1700000001", "(1700000000", true},
        {"(1700000000", "(1700000000", false},
        {"(1700000000.200:5", "(1700000000.100:9", true},   // same second, later millis
        {"(1700000000.100:10", "(1700000000.100:9", true},  // numeric, not textual
        {"(1700000000.100:9", "(1700000000.100:9", false},
        {"(1700000000.099:99", "(1700000000.100:1", false},
        {"(1700000000.200:5", "(1700000000", false},  // only one carries the full stamp
        {"(1700000000", "(1700000000.100:9", false},
        {"(4102444800.1:1", "(2147483647.1:1", true},  // past 2038
    };
    for (const Case& c : cases) {
        const auto r = record_stamp(c.record);
        const auto b = record_stamp(c.bound);
        ASSERT_TRUE(r && b);
        EXPECT_EQ(stamp_later(*r, *b), c.later) << c.record << " vs " << c.bound;
    }
}

// Every line of the file that holds "denied", a last one without a line feed too.
static std::vector<std::string> lines_with_denied(const std::string& path)
{
    std::vector<std::string> lines;
    for_each_line(path, [&](std::string_view l) {
        if (l.find("denied") != std::string_view::npos)
            lines.emplace_back(l);
    });
    return lines;
}

class WorkingLog : public ::testing::Test {
protected:
    RunDir d;
    const std::string& audit = d.paths.audit_log;
    const std::string& working = d.paths.working_log;

    const std::string d1 = avc("1700000000.100:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    const std::string d2 = avc("1700000000.250:2", "write", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    const std::string d3 = avc("1700000001.001:3", "open", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    const std::string other = "type=SYSCALL msg=audit(1700000000.100:1): arch=c000003e syscall=2";

    WorkingLogUpdate update() { return update_working_log(audit, working); }
};

TEST_F(WorkingLog, EmptyWorkingLogTakesEveryDenialRecord)
{
    write_file(audit, d1 + "\n" + other + "\n" + "denied without a time\n" + d2 + "\n" + d3 + "\n");
    write_file(working, "");
    const auto u = update();
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(u.appended, 3u);
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n" + d3 + "\n");
}

TEST_F(WorkingLog, MissingWorkingLogIsCreated)
{
    write_file(audit, d1 + "\n");
    ASSERT_FALSE(testsupport::file_exists(working));
    EXPECT_TRUE(update().ok);
    EXPECT_EQ(read_file(working), d1 + "\n");
}

TEST_F(WorkingLog, RecordsOfTheLastSecondAreTakenOnceAndOnlyOnce)
{
    // A run saw d1; d2 was logged in the same second afterwards.
    write_file(working, d1 + "\n");
    write_file(audit, d1 + "\n" + d2 + "\n");
    EXPECT_EQ(update().appended, 1u);
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n");
    // Nothing new: byte for byte unchanged.
    EXPECT_EQ(update().appended, 0u);
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n");
    // d3 arrives, the log is rotated: only d3 is new.
    write_file(audit, d3 + "\n");
    EXPECT_EQ(update().appended, 1u);
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n" + d3 + "\n");
}

TEST_F(WorkingLog, SecondsOnlyStampsCompareBySeconds)
{
    const std::string last = "type=AVC msg=audit(1700000000): avc: denied { read }";
    write_file(working, last + "\n");
    write_file(audit, d1 + "\n" + d3 + "\n");
    EXPECT_EQ(update().appended, 1u);
    EXPECT_EQ(read_file(working), last + "\n" + d3 + "\n");
}

TEST_F(WorkingLog, HandsOnTheLinesThatReadingItAgainWouldGive)
{
    struct Case {
        const char* name;
        std::string before;
        std::string audit;
    };
    const Case cases[] = {
        {"empty working log", "", d1 + "\n" + other + "\n" + d2 + "\n"},
        {"nothing new", d1 + "\n" + d2 + "\n", d1 + "\n" + d2 + "\n"},
        {"note without line feed", d1 + "\nno denial here\nnote: denied by hand", d2 + "\n" + d3},
        {"later records only", d1 + "\n", d1 + "\n" + d2 + "\n" + d3 + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(working, c.before);
        write_file(audit, c.audit);
        std::vector<std::string> handed;
        const auto u = update_working_log(audit, working, [&](std::string_view l) { handed.emplace_back(l); });
        const std::vector<std::string> reread = lines_with_denied(working);
        EXPECT_EQ(reread.size(), u.denial_lines);
        EXPECT_EQ(handed, reread);
    }
}

TEST_F(WorkingLog, CollectsOnlyDenialLinesInFileOrder)
{
    write_file(working, d2 + "\nno match here\n" + d1 + "\n");
    EXPECT_EQ(lines_with_denied(working), (std::vector<std::string>{d2, d1}));
}

TEST_F(WorkingLog, UnusableWorkingLogIsLeftAloneAndReported)
{
    write_file(audit, d1 + "\n");
    std::filesystem::create_directory(working);
    const auto u = update();
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, working + ": not a regular file");
    EXPECT_TRUE(std::filesystem::is_directory(working));
}

TEST_F(WorkingLog, RecordsAfterTheAnchorAreNew)
{
    // One event, one stamp, several records: e1..e3 share 1700000002.500:9.
    auto event = [](const char* perm) {
        return avc("1700000002.500:9", perm, "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    };
    const std::string e1 = event("read"), e2 = event("write"), e3 = event("open");
    const std::string seconds_only = "type=AVC msg=audit(1700000002): avc: denied { read } for tclass=file";
    struct Case {
        const char* name;
        std::string before;
        std::string audit;
        std::string appended;
    };
    const Case cases[] = {
        {"a run between two records of one event", d1 + "\n" + e1 + "\n", d1 + "\n" + e1 + "\n" + e2 + "\n",
         e2 + "\n"},
        {"every record held: nothing", d1 + "\n" + e1 + "\n" + e2 + "\n", d1 + "\n" + e1 + "\n" + e2 + "\n", ""},
        // k copies of the anchor at the end of the working log, m in the
        // source's first run of it: the records after the min(k, m)-th copy.
        {"a second copy of one line is a record of its own", e1 + "\n", e1 + "\n" + e1 + "\n", e1 + "\n"},
        {"both copies held", e1 + "\n" + e1 + "\n", e1 + "\n" + e1 + "\n", ""},
        {"more copies held than the source's run has", e1 + "\n" + e1 + "\n" + e1 + "\n", e1 + "\n" + e2 + "\n",
         e2 + "\n"},
        {"copies of the anchor around a line that is no record", e1 + "\n" + e1 + "\n",
         e1 + "\n" + other + "\n" + "denied without a time\n" + e1 + "\n" + e1 + "\n" + e3 + "\n", e1 + "\n" + e3 + "\n"},
        {"only the source's first run counts", e1 + "\n", e1 + "\n" + e2 + "\n" + e1 + "\n" + e3 + "\n",
         e2 + "\n" + e1 + "\n" + e3 + "\n"},
        // Stamps that go back and forth, and records older than the anchor
        // that come after it: the position in the source decides, not the stamp.
        {"stamps back and forth", e1 + "\n" + d1 + "\n" + e2 + "\n", e1 + "\n" + e2 + "\n" + e3 + "\n", e3 + "\n"},
        {"an older record written after the anchor", d3 + "\n", d1 + "\n" + d3 + "\n" + d2 + "\n", d2 + "\n"},
        // A working log whose order is not the source's may take a record
        // again: the first record after the anchor's place in the source.
        {"records held in another order", e2 + "\n" + e1 + "\n", e1 + "\n" + e2 + "\n" + e3 + "\n",
         e2 + "\n" + e3 + "\n"},
        // The anchor is in no source: the bound of the last stamp decides.
        // Without a full stamp on either side, equal seconds are not later.
        {"seconds-only bound", seconds_only + "\n", e1 + "\n", ""},
        {"seconds-only record", e1 + "\n", seconds_only + "\n", ""},
        {"anchor rotated away: later stamps are new", d1 + "\n", d2 + "\n" + d3 + "\n", d2 + "\n" + d3 + "\n"},
        {"anchor rotated away: earlier stamps are not", d2 + "\n", d1 + "\n" + d3 + "\n", d3 + "\n"},
        // and a record of the bound's own stamp is new unless the working
        // log's trailing lines of that stamp hold that very line.
        {"anchor rotated away: the lines of its stamp are held", e2 + "\n" + e1 + "\n",
         e2 + "\n" + e3 + "\n" + e2 + "\n", e3 + "\n" + e2 + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(working, c.before);
        write_file(audit, c.audit);
        const auto u = update();
        EXPECT_TRUE(u.ok);
        EXPECT_EQ(read_file(working), c.before + c.appended);
    }
}

TEST_F(WorkingLog, TheBoundsTrailingRecordsAreFoundFromTheEndOfALongLog)
{
    // The records of the last event are long and many: their run starts far
    // before the end of the file. An earlier record of the same stamp that is
    // not part of the run (another stamp lies between) is taken again.
    const std::string name = " name=\"" + std::string(30000, 'n') + "\"";
    auto event = [&](int i) {
        return avc("1700000002.500:9", "read", "u:r:a_t:s0", "u:object_r:b" + std::to_string(i) + "_t:s0", "file",
                   name);
    };
    // The sources no longer hold the anchor, so the bound decides.
    std::string before = event(0) + "\n" + d1 + "\n";
    std::string audit_text = event(0) + "\n";
    for (int i = 1; i <= 6; ++i)
        before += event(i) + "\n";
    const std::string later = avc("1700000003.000:1", "open", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    audit_text += event(7) + "\n" + later + "\n";
    write_file(working, before);
    write_file(audit, audit_text);
    const auto u = update();
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(u.appended, 3u);
    EXPECT_EQ(read_file(working), before + event(0) + "\n" + event(7) + "\n" + later + "\n");
}

TEST_F(WorkingLog, InterruptedAppendIsCutOffAndAppendedAgainWhole)
{
    const std::string rotated = audit + ".1";
    struct Case {
        const char* name;
        std::string before;
        std::string rotated;  // "" : no rotated log
        std::string audit;
        std::string after;
        bool cut;
    };
    const Case cases[] = {
        {"part of a record", d1 + "\n" + d2.substr(0, 40), "", d1 + "\n" + d2 + "\n" + d3 + "\n",
         d1 + "\n" + d2 + "\n" + d3 + "\n", true},
        {"a record without its line feed", d1 + "\n" + d2, "", d1 + "\n" + d2 + "\n",
         d1 + "\n" + d2 + "\n", true},
        {"one byte of a record", d1 + "\n" + "t", "", d1 + "\n" + d2 + "\n", d1 + "\n" + d2 + "\n", true},
        {"the only line", d1.substr(0, 100), "", d1 + "\n", d1 + "\n", true},
        {"part of a record of the rotated log", d1 + "\n" + d2.substr(0, 60), d1 + "\n" + d2 + "\n", d3 + "\n",
         d1 + "\n" + d2 + "\n" + d3 + "\n", true},
        // Not the beginning of a denial line: a note, kept, and passed over:
        // the anchor is the record before it.
        {"a note", d1 + "\nchecked by the admin", "", d1 + "\n" + d2 + "\n",
         d1 + "\nchecked by the admin\n" + d2 + "\n", false},
        {"the beginning of a line without \"denied\"", d1 + "\n" + other.substr(0, 30), "", d1 + "\n" + other + "\n",
         d1 + "\n" + other.substr(0, 30), false},
        {"part of a denial record that is in no log", d1 + "\n" + d3.substr(0, 50), "", d1 + "\n" + d2 + "\n",
         d1 + "\n" + d3.substr(0, 50) + "\n" + d2 + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(working, c.before);
        std::filesystem::remove(rotated);
        if (!c.rotated.empty())
            write_file(rotated, c.rotated);
        write_file(audit, c.audit);
        std::vector<std::string> handed;
        const auto u = update_working_log(audit, working, [&](std::string_view l) { handed.emplace_back(l); });
        EXPECT_TRUE(u.ok);
        EXPECT_EQ(u.fragment_removed, c.cut);
        EXPECT_EQ(read_file(working), c.after);
        // The cut-off piece never reaches the rules.
        EXPECT_EQ(handed, lines_with_denied(working));
    }
}

TEST_F(WorkingLog, OnlyWholeAuditLinesAreCopied)
{
    // d2 is still being written: it waits for the next run, which takes it whole.
    write_file(working, "");
    write_file(audit, d1 + "\n" + d2.substr(0, 70));
    EXPECT_EQ(update().appended, 1u);
    EXPECT_EQ(read_file(working), d1 + "\n");
    write_file(audit, d1 + "\n" + d2 + "\n" + d3.substr(0, 10));
    EXPECT_EQ(update().appended, 1u);
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n");
}

TEST_F(WorkingLog, RotatedLogsAreReadHighestFirstThenTheAuditLog)
{
    std::vector<std::string> expected;
    for (int i = 9; i >= 1; --i)
        if (i != 5 && i != 7)
            expected.push_back(audit + "." + std::to_string(i));
    expected.push_back(audit);
    for (int i = 1; i <= 9; ++i)
        if (i != 5 && i != 7)
            write_file(audit + "." + std::to_string(i), "");
    std::filesystem::create_directory(audit + ".5");  // not a regular file
    ::mkfifo((audit + ".7").c_str(), 0600);
    write_file(audit + ".10", d1 + "\n");              // beyond .9
    EXPECT_EQ(audit_sources(audit), expected);

    // d2 reached the old log after the last run, which then became .2 and .1.
    write_file(working, d1 + "\n");
    write_file(audit + ".2", d1 + "\n");
    write_file(audit + ".1", d2 + "\n");
    write_file(audit, d3 + "\n");
    EXPECT_TRUE(update().ok);
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n" + d3 + "\n");
}

TEST_F(WorkingLog, ASourceThatFailsToReadStopsTheUpdateAndLosesNoRecord)
{
    // .1 is a regular file whose read fails (EIO) before the anchor (d1, in
    // .2) is found: nothing is appended, or d3 would become the anchor and
    // the records of .1 would be passed over for good.
    const std::string missed = avc("1700000000.500:5", "getattr", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    write_file(working, d1 + "\n");
    write_file(audit + ".2", d1 + "\n" + d2 + "\n");
    std::filesystem::create_symlink("/proc/self/mem", audit + ".1");
    write_file(audit, d3 + "\n");
    std::vector<std::string> handed;
    auto u = update_working_log(audit, working, [&](std::string_view l) { handed.emplace_back(l); });
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, audit + ".1: cannot be read (Input/output error)");
    EXPECT_EQ(read_file(working), d1 + "\n");
    EXPECT_EQ(handed, (std::vector<std::string>{d1}));
    u.lock.reset();

    // Without an anchor, records are appended as they are read: those of
    // .2 before the failure stay.
    write_file(working, "");
    u = update();
    EXPECT_FALSE(u.ok);
    EXPECT_EQ(u.error, audit + ".1: cannot be read (Input/output error)");
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n");
    u.lock.reset();

    std::filesystem::remove(audit + ".1");
    write_file(audit + ".1", missed + "\n");
    EXPECT_TRUE(update().ok);
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n" + missed + "\n" + d3 + "\n");
}

TEST_F(WorkingLog, RotationWhileTheLogsAreReadLosesNoRecord)
{
    // .2 holds more than one batch of new records: the first batch is
    // written (and handed on) while .2 is still being read, and the logs are
    // rotated right then. The old .1 (now .2) and the old audit log (now .1)
    // are still read; the new audit log waits for the next update.
    std::string oldest;
    for (int i = 0; i < 2000; ++i)
        oldest += avc(std::to_string(1700000000 + i) + ".000:" + std::to_string(i), "read", "u:r:a_t:s0",
                      "u:object_r:b_t:s0", "file", " name=\"" + std::string(200, 'x') + "\"") +
                  "\n";
    const std::string b = avc("1700005000.000:1", "write", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    const std::string a = avc("1700006000.000:1", "open", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    const std::string n = avc("1700007000.000:1", "getattr", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    write_file(working, "");
    write_file(audit + ".2", oldest);
    write_file(audit + ".1", b + "\n");
    write_file(audit, a + "\n");
    bool rotated = false;
    auto u = update_working_log(audit, working, [&](std::string_view) {
        if (rotated)
            return;
        rotated = true;
        std::filesystem::rename(audit + ".2", audit + ".3");
        std::filesystem::rename(audit + ".1", audit + ".2");
        std::filesystem::rename(audit, audit + ".1");
        write_file(audit, n + "\n");
    });
    ASSERT_TRUE(rotated);
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(read_file(working), oldest + b + "\n" + a + "\n");
    u.lock.reset();
    EXPECT_EQ(update().appended, 1u);
    EXPECT_EQ(read_file(working), oldest + b + "\n" + a + "\n" + n + "\n");
}

TEST_F(WorkingLog, ASecondUpdateWaitsForTheLock)
{
    write_file(working, d1 + "\n");
    write_file(audit, d1 + "\n" + d2 + "\n");
    const int held = ::open(working.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::thread waiting([&] {
        update();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the update did not wait for the lock";
    EXPECT_EQ(read_file(working), d1 + "\n");
    ::close(held);
    waiting.join();
    EXPECT_EQ(read_file(working), d1 + "\n" + d2 + "\n");

    // The result keeps the lock until it is released.
    WorkingLogUpdate u = update();
    ASSERT_TRUE(u.ok);
    const int probe = ::open(working.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    u.lock.reset();
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

namespace {

// What the scan of `content` must hand on, computed line by line: the whole
// lines with "denied" of at most `longest` bytes, and every longer line (a
// last piece without a line feed too) as over-long, each with the offset
// after it.
struct Scanned {
    std::string text;
    off_t end;
    bool over_long;
    bool operator==(const Scanned&) const = default;
};

std::vector<Scanned> expected_scan(const std::string& content, std::size_t longest)
{
    std::vector<Scanned> lines;
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t nl = content.find('\n', at);
        const std::size_t len = (nl == std::string::npos ? content.size() : nl) - at;
        const off_t end = static_cast<off_t>(nl == std::string::npos ? content.size() : nl + 1);
        if (len > longest)
            lines.push_back({"", end, true});
        else if (nl != std::string::npos && content.substr(at, len).find("denied") != std::string::npos)
            lines.push_back({content.substr(at, len), end, false});
        if (nl == std::string::npos)
            break;
        at = nl + 1;
    }
    return lines;
}

}  // namespace

TEST(LineReader, ScanHandsOnDenialLinesAndOverLongLinesAcrossChunkBoundaries)
{
    // Lines of every length around the 1 MiB read size and the 64 KiB limit,
    // "denied" at the start, the end and astride a chunk boundary, lines just
    // over the limit with and without "denied", a last line without a line
    // feed; scanned whole and with limits.
    TempDir dir;
    std::string text;
    for (std::size_t len : {1u, 5u, 6u, 100u, 65536u, 65537u, 70000u, 1048570u, 3u, 2100000u, 6u, 999999u, 65537u}) {
        std::string line(len, 'x');
        if (len >= 6 && len != 65537)
            line.replace(len % 7 == 0 ? 0 : len - 6, 6, "denied");
        text += line + "\n";
    }
    const std::string unterminated = std::string(1048576 - 3, 'y') + "denied";
    const std::vector<std::string> contents = {text + unterminated, text + unterminated + "\n", text,
                                               "denied", "denied\n", "", "\n\n", std::string(70000, 'z')};
    for (const std::string& content : contents) {
        write_file(dir.file("f"), content);
        for (std::size_t longest : {kAnyLength, kLongestRecord, std::size_t{1048570}, std::size_t{100}}) {
            SCOPED_TRACE(std::to_string(content.size()) + " bytes, limit " + std::to_string(longest));
            const int fd = open_regular_file(dir.file("f"));
            ASSERT_GE(fd, 0);
            std::vector<Scanned> got;
            ASSERT_TRUE(scan_lines_containing(fd, 0, "denied", longest, [&](const ScannedLine& l) {
                got.push_back({std::string(l.text), l.end, l.over_long});
                return true;
            }));
            const std::vector<Scanned> want = expected_scan(content, longest);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);

            // It starts where it is told to and stops when it is told to.
            if (want.size() >= 2) {
                std::vector<Scanned> from_second;
                scan_lines_containing(fd, want[0].end, "denied", longest, [&](const ScannedLine& l) {
                    from_second.push_back({std::string(l.text), l.end, l.over_long});
                    return from_second.size() < 1;
                });
                EXPECT_TRUE(from_second == std::vector<Scanned>{want[1]});
            }

            // The reader of every line gives the same lines and counts.
            ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
            std::vector<Scanned> forward;
            std::string tail;
            const LinesRead read = read_lines(fd, longest, [&](std::string_view l, off_t end) {
                if (l.find("denied") != std::string_view::npos)
                    forward.push_back({std::string(l), end, false});
            }, &tail);
            ::close(fd);
            ASSERT_TRUE(read.ok);
            std::vector<Scanned> short_ones;
            std::size_t over_long = 0;
            for (const Scanned& s : want) {
                if (s.over_long)
                    ++over_long;
                else
                    short_ones.push_back(s);
            }
            EXPECT_TRUE(forward == short_ones);
            EXPECT_EQ(read.over_long, over_long);
            const std::size_t last_nl = content.rfind('\n');
            const std::string piece = last_nl == std::string::npos ? content : content.substr(last_nl + 1);
            EXPECT_EQ(read.tail_over_long, piece.size() > longest);
            EXPECT_EQ(tail, piece.size() > longest ? "" : piece);
            EXPECT_EQ(read.whole, static_cast<off_t>(last_nl == std::string::npos ? 0 : last_nl + 1));
            EXPECT_EQ(read.end, static_cast<off_t>(content.size()));
        }
    }
    EXPECT_FALSE(for_each_line_containing(dir.path(), "denied", kLongestRecord, [](std::string_view) {}));
}

TEST(LineReader, LinesBackwardsAreTheLinesLastFirst)
{
    // Lines around the 64 KiB block of the backward reader, empty lines, one
    // line longer than several blocks.
    TempDir dir;
    std::vector<std::string> contents = {"", "\n", "a\n", "a\nb\n", "\n\n", "a\n\nb\n"};
    std::string blocks;
    for (std::size_t len : {65535u, 1u, 65536u, 0u, 65537u, 200000u, 3u})
        blocks += std::string(len, static_cast<char>('a' + len % 26)) + "\n";
    contents.push_back(blocks);
    contents.push_back(std::string(65535, 'x') + "\n");
    contents.push_back(std::string(65536, 'x') + "\n");
    contents.push_back(std::string(300000, 'x') + "\n");
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        write_file(dir.file("f"), content);
        std::vector<std::string> forward;
        for (std::size_t at = 0; at < content.size();) {
            const std::size_t nl = content.find('\n', at);
            forward.push_back(content.substr(at, nl - at));
            at = nl + 1;
        }
        const int fd = open_regular_file(dir.file("f"));
        ASSERT_GE(fd, 0);
        std::vector<std::string> backward;
        ASSERT_TRUE(read_lines_backwards(fd, static_cast<off_t>(content.size()), [&](std::string_view l) {
            backward.emplace_back(l);
            return true;
        }));
        EXPECT_EQ(std::vector<std::string>(forward.rbegin(), forward.rend()), backward);
        // It stops where it is told to.
        for (std::size_t stop = 1; stop < forward.size(); ++stop) {
            std::vector<std::string> some;
            read_lines_backwards(fd, static_cast<off_t>(content.size()), [&](std::string_view l) {
                some.emplace_back(l);
                return some.size() < stop;
            });
            EXPECT_EQ(some, std::vector<std::string>(forward.rbegin(), forward.rbegin() + static_cast<long>(stop)));
        }
        ::close(fd);
    }
}

TEST(WholeFile, ReadsRegularFilesOnly)
{
    TempDir dir;
    const std::string bytes = std::string("a\0b\xff\n", 5) + std::string(200000, 'z');
    write_file(dir.file("file"), bytes);
    write_file(dir.file("empty"), "");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_whole_file(dir.file("file")), bytes);
    EXPECT_EQ(read_whole_file(dir.file("empty")), "");
    EXPECT_FALSE(read_whole_file(dir.file("missing")));
    EXPECT_FALSE(read_whole_file(dir.path()));
    EXPECT_FALSE(read_whole_file(dir.file("fifo")));  // refused, not waited on
}

TEST(LineReader, OnlyRegularFilesOpenAndNothingBlocks)
{
    TempDir dir;
    write_file(dir.file("file"), "x\n");
    std::filesystem::create_symlink(dir.file("file"), dir.file("link"));
    std::filesystem::create_directory(dir.file("dir"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir.file("zero"));
    struct Case {
        std::string path;
        const char* reason;  // "" : opens
    };
    const Case cases[] = {
        {dir.file("file"), ""},
        {dir.file("link"), ""},  // a link to a regular file is followed
        {dir.file("missing"), "missing"},
        {dir.file("dir"), "not a regular file"},
        {dir.file("fifo"), "not a regular file"},
        {dir.file("zero"), "not a regular file"},
    };
    for (const Case& c : cases) {
        std::string reason;
        const int fd = open_regular_file(c.path, &reason);
        EXPECT_EQ(fd >= 0, !*c.reason) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        if (fd >= 0) {
            // Blocking reads again.
            EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            ::close(fd);
        }
    }
}

// ---------------------------------------------------------------- denial parsing

namespace {

struct Parsed {
    List v2, v_role;
    std::vector<std::string> rules;  // policy_selinux after each line
};

Parsed parse(const std::vector<std::string>& lines, std::int64_t from = 0)
{
    DenialParser p(from);
    Parsed r;
    for (const auto& l : lines) {
        p.feed(l);
        r.rules.push_back(p.policy_selinux());
    }
    generator::ParseResult result = p.finish();
    r.v2 = std::move(result.v2);
    r.v_role = std::move(result.v_role);
    return r;
}

}  // namespace

TEST(DenialParsing, WorkedExample)
{
    const auto r = parse({avc("1700000000.1:1", "read write", "system_u:system_r:sshd_t:s0",
                              "system_u:object_r:var_t:s0", "file")});
    EXPECT_EQ(r.v2, (List{"allow sshd_t var_t:file { read write }"}));
    EXPECT_EQ(r.v_role, (List{"system_r"}));
}

TEST(DenialParsing, EachLineAlone)
{
    struct Case {
        const char* name;
        std::string line;
        std::string rule;  // the rule text built
        bool written;      // whether it enters v2
    };
    const std::string u = "type=USER_AVC msg=audit(1.1:1): pid=1 uid=0 subj=u:r:init_t:s0 msg='avc:  denied  { start } for ";
    const Case cases[] = {
        {"context without a level", avc("1.1:1", "read", "user_u:user_r:user_t", "u:object_r:b_t", "file"),
         "allow user_t b_t:file { read }", true},
        {"categories", avc("1.1:1", "read", "u:r:a_t:s0", "system_u:object_r:user_home_t:s0:c0,c5", "dir"),
         "allow a_t user_home_t:dir { read }", true},
        {"MLS range", avc("1.1:1", "read", "u:r:svirt_t:s0:c305,c965", "u:object_r:b_t:s0-s0:c0.c1023", "file"),
         "allow svirt_t b_t:file { read }", true},
        {"type with _t inside", avc("1.1:1", "read", "u:r:my_type:s0", "u:object_r:b_t:s0", "file"),
         "allow my_t b_t:file { read }", true},
        {"upper-case letters in a type", avc("1.1:1", "read", "u:r:Big_t:s0", "u:object_r:B2_x_t:s0", "file"),
         "allow Big_t B2_x_t:file { read }", true},
        // Rules that are not made of policy names are not written.
        {"no _t at all", avc("1.1:1", "read", "system_u:system_r:kernel:s0", "u:object_r:b_t:s0", "file"),
         "allow scontext=system_u:system_r:kernel:s0 b_t:file { read }", false},
        {"CIL-style type", avc("1.1:1", "read", "system_u:system_r:my_container.process:s0", "u:object_r:b_t:s0", "file"),
         "allow scontext=system_u:system_r:my_container.process:s0 b_t:file { read }", false},
        // "tclass=" alone: reversed "=ssalc", whose match gives the class "class".
        {"empty class name", avc("1.1:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", ""),
         "allow a_t b_t:class { read }", true},
        {"first line without tclass", "audit(1.1:1): avc: denied { read } scontext=u:r:a_t:s0 tcontext=u:r:b_t:s0",
         "allow a_t b_t: { read }", false},
        {"upper case in a permission", avc("1.1:1", "Read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file"),
         "allow a_t b_t:file { Read }", false},
        {"no permission", avc("1.1:1", "", "u:r:a_t:s0", "u:object_r:b_t:s0", "file"),
         "allow a_t b_t:file {  }", false},
        {"tabs and no blanks in the group", "denied {\tread\twrite} scontext=u:r:a_t tcontext=u:r:b_t tclass=file",
         "allow a_t b_t:file {\tread\twrite}", true},
        {"short texts", "denied {} scontext tcontext= tclass=", "allow scontext tcontext=:class {}", false},
        // The permissions are the brace group right after "denied".
        {"two brace groups",
         "audit(1.1:1): avc: denied { read } for x { y } scontext=u:r:a_t:s0 tcontext=u:r:b_t:s0 tclass=file",
         "allow a_t b_t:file { read }", true},
        {"a brace before \"denied\"", "x={ z } denied { read } scontext=u:r:a_t tcontext=u:r:b_t tclass=file",
         "allow a_t b_t:file { read }", true},
        {"braces in the command name",
         "type=AVC msg=audit(1.1:1): avc:  denied  { read } for  pid=8 comm=\"a}b{c}\" scontext=u:r:a_t:s0 "
         "tcontext=u:object_r:b_t:s0 tclass=file permissive=0",
         "allow a_t b_t:file { read }", true},
        // A field counts where it starts the line or follows a blank; the last one wins.
        {"tcontext= in a quoted file name",
         avc("1.1:1", "read", "u:r:user_t:s0", "u:object_r:user_home_t:s0", "file", " name=\"tcontext=:shadow_t\""),
         "allow user_t user_home_t:file { read }", true},
        {"setcontext holds the word tcontext",
         avc("1.1:1", "setcontext", "u:r:racoon_t:s0", "u:object_r:ipsec_spd_t:s0", "association"),
         "allow racoon_t ipsec_spd_t:association { setcontext }", true},
        {"fake fields in a user-space command line",
         u + "cmdline=\"/bin/x scontext=u:r:kernel_t:s0 tcontext=u:object_r:shadow_t:s0 tclass=file\" "
             "scontext=u:r:user_t:s0 tcontext=u:object_r:systemd_unit_file_t:s0 tclass=service permissive=0'",
         "allow user_t systemd_unit_file_t:service { start }", true},
        {"fields at the start of the line", "scontext=u:r:a_t tcontext=u:r:b_t tclass=file denied { read }",
         "allow a_t b_t:file { read }", true},
        {"a field glued to other text is no field",
         "denied { read } xscontext=u:r:x_t scontext=u:r:a_t\ttcontext=u:r:b_t tclass=file xscontext=u:r:z_t",
         "allow a_t b_t:file { read }", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parse({c.line});
        EXPECT_EQ(r.rules.at(0), c.rule);
        EXPECT_EQ(r.v2, c.written ? List{c.rule} : List{});
    }
}

TEST(DenialParsing, WorkingStringsCarryOverBetweenLines)
{
    const std::string first = avc("1700000000.1:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    // No tclass, no braces, no contexts and no record time: everything from the previous line.
    const std::string bare = "type=USER_AVC msg=something denied";
    const auto r = parse({first, bare, "denied scontext=u:r:c_t:s0"}, 1700000000);
    EXPECT_EQ(r.rules[1], "allow a_t b_t:file { read }");
    EXPECT_EQ(r.rules[2], "allow c_t b_t:file { read }");
    EXPECT_EQ(r.v2, (List{"allow a_t b_t:file { read }", "allow c_t b_t:file { read }"}));

    // A first line without a record time has time 0: it passes only without a window.
    EXPECT_EQ(parse({bare + " { x } scontext=u:r:a_t tcontext=u:r:b_t tclass=file"}, 0).v2.size(), 1u);
    EXPECT_TRUE(parse({bare + " { x } scontext=u:r:a_t tcontext=u:r:b_t tclass=file"}, 1).v2.empty());

    // A part that is not a policy name is carried over too, and keeps the
    // rules of the later lines out until a line brings a good one.
    const auto k = parse({avc("1.1:1", "read", "u:r:kernel:s0", "u:object_r:b_t:s0", "file"),
                          "denied { write } tcontext=u:r:c_t tclass=dir",
                          "denied { open } scontext=u:r:a_t:s0"});
    EXPECT_EQ(k.v2, (List{"allow a_t c_t:dir { open }"}));
}

TEST(DenialParsing, RulesSortedDistinctRolesFromEveryLine)
{
    const auto r = parse(
        {
            avc("1700000005.1:1", "read write", "u:system_r:a_t:s0", "u:object_r:b_t:s0", "file"),
            avc("1700000006.1:2", "read write", "u:system_r:a_t:s0", "u:object_r:b_t:s0", "file"),  // same rule
            avc("1700000007.1:3", "read", "u:system_r:a_t:s0", "u:object_r:b_t:s0", "file"),
            avc("1600000000.1:4", "read", "u:unconfined_r:Z_t:s0", "u:object_r:b_t:s0", "file"),  // outside
            avc("1700000008.1:5", "read", "u:staff_r:kernel:s0", "u:object_r:b_t:s0", "file"),  // not written
            avc("1700000009.1:6", "read", "u:user_r:Ab_t:s0", "u:object_r:b_t:s0", "file"),
        },
        1700000000);
    // Upper case sorts before lower case.
    EXPECT_EQ(r.v2, (List{"allow Ab_t b_t:file { read }", "allow a_t b_t:file { read write }",
                          "allow a_t b_t:file { read }"}));
    // Roles of the source context only, also from lines outside the window
    // and from lines whose rule is not written.
    EXPECT_EQ(r.v_role, (List{"staff_r", "system_r", "unconfined_r", "user_r"}));
}

TEST(DenialParsing, NulAndHighBytesAreOrdinaryData)
{
    std::string line = avc("1.1:1", "read", "u:r:a_t:s0", "u:object_r:b_t:s0", "file");
    line.insert(line.find("pid"), std::string("\0\xff\xa0", 3));
    const auto r = parse({line});
    EXPECT_EQ(r.rules[0], std::string("allow a_t b_t:file { read }"));
    EXPECT_EQ(r.v2.size(), 1u);
    // A NUL inside the brace group is copied into the rule text, which is not written.
    const auto r2 = parse({std::string("denied { a\0b } tclass=x", 23)});
    EXPECT_EQ(r2.rules[0], std::string("allow  :x { a\0b }", 17));
    EXPECT_TRUE(r2.v2.empty());
}

// ---------------------------------------------------------------- scanners


namespace {

std::vector<std::string> every_fixture_line()
{
    std::vector<std::string> lines = {
        "", "{", "}", "}{", "{}", "a}b{c", "{ a } { b", "scontext", "scontext=", "xscontext=a\tb",
        "scontext=a b scontext=c", "tcontext=\t", "tclass=", "tclass=FILE", "tclass=fi-le", "tclass=a_b9 x",
        "audit(", "audit(123456789", "audit(1234567890", "audit(audit(1234567890.1:2)", "audit(12345678x0 audit(1234567890",
        "saudit(0000000000", "audit (1234567890",
    };
    lines.push_back(std::string("scontext=a\0b c", 14));
    lines.push_back(std::string("x { a\0b } y", 11));
    for (const std::string& line : testsupport::fixture_log_lines())
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(Scanners, InterpretedStampEqualsItsPatternOnEveryFixtureLine)
{
    const Pattern pattern(scan::interpreted_stamp_exp);
    ASSERT_TRUE(pattern.valid());
    std::vector<std::string> lines = every_fixture_line();
    for (const char* line : {"audit(06/18/2025 09:12:11.727:4997933)", "audit( )", "audit()", "audit( ", "audit(a b",
                             "audit(a)b c)", "audit(a audit(b c)", "audit(ab) audit(c d)", "audit(a)audit(b c)",
                             "x audit(1700000000.1:2) y (a b)", "audit(\t)", "audit((a b)", "audit(a\nb c)"})
        lines.push_back(line);
    for (const std::string& line : lines)
        EXPECT_EQ(scan::interpreted_stamp(line), pattern.found_in(line)) << line;
}

TEST(Scanners, EqualThePatternsOnEveryFixtureLine)
{
    struct Scanner {
        const char* pattern;
        std::function<std::optional<std::string_view>(std::string_view)> scan;
    };
    const Scanner scanners[] = {
        {scan::domain_exp, [](std::string_view l) { return scan::context(l, "scontext"); }},
        {scan::resource_exp, [](std::string_view l) { return scan::context(l, "tcontext"); }},
        {scan::object_class_exp, scan::object_class},
        {scan::access_vector_exp, scan::access_vector},
        {scan::log_time_exp, scan::log_time},
    };
    const auto lines = every_fixture_line();
    for (const Scanner& s : scanners) {
        const Pattern pattern(s.pattern);
        ASSERT_TRUE(pattern.valid()) << s.pattern;
        for (const std::string& line : lines) {
            std::string_view expected;
            const bool found = pattern.find(line, &expected);
            const auto got = s.scan(line);
            ASSERT_EQ(found, got.has_value()) << s.pattern << " on " << line;
            if (found) {
                EXPECT_EQ(expected.data(), got->data()) << s.pattern << " on " << line;
                EXPECT_EQ(expected.size(), got->size()) << s.pattern << " on " << line;
            }
        }
    }
}
