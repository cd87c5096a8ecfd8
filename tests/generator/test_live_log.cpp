// A live audit log: a writer that appends in pieces while runs go on, runs
// killed during large appends, runs at the same time, rotations between runs
// and a note as the last line, on records whose stamps are out of order, go
// back with the clock and start again after a reboot. Afterwards the working
// log must hold every denial record of the audit logs whole and once, in
// their order. Runs are
// quorlin-generate processes (so that they can be killed and run at once),
// or run_generator where only the reading of a growing log matters.
#include "generator/run.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace generator;
using testsupport::denial_lines;
using testsupport::read_file;
using testsupport::RunDir;
using testsupport::write_file;

namespace {

// The stamp of event i, as real logs have them: 37 ms after the event
// before, but each seventh pair of events is written out of stamp order
// (the later stamp first), the clock steps back an hour at every hundredth
// event, and the machine reboots at every hundredth event + 50 (the serials
// start again at 1, in the millisecond of the event before).
std::string stamp_of(int i)
{
    const int j = i % 7 == 3 ? i + 1 : i % 7 == 4 ? i - 1 : i;
    const int since_reboot = j % 100 - 50;
    const std::int64_t ms = 1700000000000 + 37LL * j - 3600000LL * (j / 100) - (since_reboot >= 0 ? 37 : 0);
    const std::int64_t serial = since_reboot >= 0 ? 1 + since_reboot : 100000 + j;
    char millis[8];
    std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(ms % 1000));
    return std::to_string(ms / 1000) + "." + millis + ":" + std::to_string(serial);
}

// Event i: one to three AVC records that share the event's stamp, then its
// SYSCALL record, as auditd writes them.
std::string event(int i)
{
    const std::string stamp = stamp_of(i);
    static const char* perms[] = {"read", "write", "getattr"};
    std::string text;
    for (int k = 0; k <= i % 3; ++k)
        text += testsupport::avc(stamp, perms[k], "system_u:system_r:d" + std::to_string(i % 7) + "_t:s0",
                                 "system_u:object_r:t" + std::to_string(i % 40) + "_t:s0", "file",
                                 " name=\"f" + std::to_string(i) + "\"") +
                "\n";
    text += "type=SYSCALL msg=audit(" + stamp + "): arch=c000003e syscall=257 success=no exit=-13 comm=\"httpd\"\n";
    return text;
}

std::string events(int from, int to)
{
    std::string text;
    for (int i = from; i < to; ++i)
        text += event(i);
    return text;
}

void append_file(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// quorlin-generate in `dir` on `audit`, output thrown away.
pid_t spawn_generate(const std::string& dir, const std::string& audit)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (::chdir(dir.c_str()) != 0 || null < 0)
            _exit(126);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(QUORLIN_GENERATE_BIN, "quorlin-generate", "--audit-log", audit.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int generate(const std::string& dir, const std::string& audit)
{
    const int status = wait_for(spawn_generate(dir, audit));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Temporary module files left in dir.
int temporary_files(const std::string& dir)
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        n += entry.path().filename().string().rfind(".my_policy_by_quorlin.te.", 0) == 0;
    return n;
}

// A catalogue that matches some of the types.
const std::string kCatalogue = "a,b,read_t1,allow $1 t1_t:file { read getattr };,\n"
                               "a,b,write_t2,allow $1 t2_t:file { write };,\n";

// The module a single run on these audit records gives.
std::string module_of(const std::string& audit_text)
{
    RunDir w(kCatalogue);
    write_file(w.paths.audit_log, audit_text);
    EXPECT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
    return w.module();
}

}  // namespace

TEST(LiveLog, WriterAppendingInPiecesWhileRunsGoOn)
{
    // In step: every record is written in three pieces and a run follows
    // each piece, so runs meet half lines and events half written.
    {
        RunDir w(kCatalogue);
        std::string all;
        for (int i = 0; i < 40; ++i) {
            const std::string text = event(i);
            std::size_t at = 0;
            for (const std::size_t cut : {text.size() / 3, text.size() * 2 / 3 + 1, text.size()}) {
                append_file(w.paths.audit_log, text.substr(at, cut - at));
                at = cut;
                const RunOutcome outcome = w.run();
                ASSERT_TRUE(outcome == RunOutcome::Module || outcome == RunOutcome::Perfect);  // Perfect: no whole record yet
            }
            all += text;
        }
        EXPECT_EQ(w.working(), denial_lines(all));
    }

    // Free running: a writer appends in small pieces while runs follow one
    // another as fast as they can.
    RunDir w(kCatalogue);
    const std::string all = events(0, 1500);
    write_file(w.paths.audit_log, "");
    std::thread writer([&] {
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t n = std::min<std::size_t>(all.size() - at, 50 + at % 97);
            append_file(w.paths.audit_log, all.substr(at, n));
            at += n;
            if (at % 7 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int runs = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (read_file(w.paths.audit_log).size() < all.size() && std::chrono::steady_clock::now() < deadline) {
        const int rc = generate(w.dir.path(), w.paths.audit_log);
        EXPECT_TRUE(rc == 0 || rc == 2) << rc;  // 2: nothing written yet
        ++runs;
    }
    writer.join();
    EXPECT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
    EXPECT_EQ(w.working(), denial_lines(all)) << "after " << runs << " runs during the writes";
    EXPECT_EQ(w.module(), module_of(all));
}

TEST(LiveLog, KilledDuringLargeAppendsTheNextRunMendsTheWorkingLog)
{
    // Each try: a working log with the first half of the records, an audit log
    // with all of them (about 1.3 MB of new records), a run killed after a
    // delay that sweeps the length of a run, then one normal run.
    const std::string first = events(0, 2000);
    const std::string all = first + events(2000, 4000);
    const std::string want_module = module_of(all);

    // How long a whole run takes here.
    RunDir probe(kCatalogue);
    write_file(probe.paths.audit_log, all);
    write_file(probe.paths.working_log, denial_lines(first));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(generate(probe.dir.path(), probe.paths.audit_log), 0);
    const auto run_time = std::chrono::steady_clock::now() - start;

    constexpr int kTries = 50;
    int fragments = 0, killed = 0, leftovers = 0;
    for (int t = 0; t < kTries; ++t) {
        SCOPED_TRACE("try " + std::to_string(t));
        RunDir w(kCatalogue);
        write_file(w.paths.audit_log, all);
        write_file(w.paths.working_log, denial_lines(first));
        const pid_t pid = spawn_generate(w.dir.path(), w.paths.audit_log);
        std::this_thread::sleep_for(run_time * t / kTries);
        ::kill(pid, SIGKILL);
        const int status = wait_for(pid);
        killed += WIFSIGNALED(status);
        const std::string after_kill = w.working();
        fragments += !after_kill.empty() && after_kill.back() != '\n';
        leftovers += temporary_files(w.dir.path());

        ASSERT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
        ASSERT_EQ(w.working(), denial_lines(all));
        EXPECT_EQ(w.module(), want_module);
    }
    std::cout << "note: " << killed << " of " << kTries << " runs were killed, " << fragments
              << " left part of a record, " << leftovers << " left a temporary module file\n";
}

TEST(LiveLog, FourRunsAtOnceAppendEveryRecordOnce)
{
    RunDir w(kCatalogue);
    std::string all;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string more = events(round * 2000, (round + 1) * 2000);
        append_file(w.paths.audit_log, more);
        all += more;
        std::vector<pid_t> runs;
        for (int i = 0; i < 4; ++i)
            runs.push_back(spawn_generate(w.dir.path(), w.paths.audit_log));
        for (const pid_t pid : runs) {
            const int status = wait_for(pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_EQ(w.working(), denial_lines(all));
        EXPECT_EQ(temporary_files(w.dir.path()), 0);
    }
    // The module that the last of them left is that of the whole log.
    EXPECT_EQ(w.module(), module_of(all));
}

TEST(LiveLog, EarlyExitsBesideNormalRunsNeverFail)
{
    // Early exits (an audit log that is missing) run in a loop in the same
    // directory while normal runs follow one another: every run writes the
    // module file, and none may take another's temporary for a stale one.
    RunDir w(kCatalogue);
    const std::string all = events(0, 100);
    write_file(w.paths.audit_log, all);
    const std::string missing = w.dir.file("missing.log");
    std::atomic<bool> stop{false};
    std::atomic<int> early_runs{0}, early_failed{0};
    std::vector<std::thread> loops;
    for (int t = 0; t < 3; ++t)
        loops.emplace_back([&] {
            while (!stop) {
                const int rc = generate(w.dir.path(), missing);
                ++early_runs;
                if (rc != 2)
                    ++early_failed;
            }
        });
    std::vector<int> failed;
    for (int i = 0; i < 150; ++i)
        if (const int rc = generate(w.dir.path(), w.paths.audit_log); rc != 0)
            failed.push_back(rc);
    stop = true;
    for (std::thread& t : loops)
        t.join();
    EXPECT_TRUE(failed.empty()) << failed.size() << " of 150 normal runs failed, the first with status " << failed[0];
    EXPECT_EQ(early_failed, 0) << "of " << early_runs << " early exits";
    EXPECT_GT(early_runs, 0);
    EXPECT_EQ(temporary_files(w.dir.path()), 0);
    EXPECT_EQ(w.working(), denial_lines(all));
    ASSERT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
    EXPECT_EQ(w.module(), module_of(all));
}

TEST(LiveLog, RotationBetweenRunsLosesNoRecord)
{
    RunDir w(kCatalogue);
    auto rotate = [&] {  // as auditd does: .N to .N+1, the log to .1, a new empty log
        for (int i = 8; i >= 1; --i) {
            const std::string from = w.paths.audit_log + "." + std::to_string(i);
            if (testsupport::file_exists(from))
                std::filesystem::rename(from, w.paths.audit_log + "." + std::to_string(i + 1));
        }
        std::filesystem::rename(w.paths.audit_log, w.paths.audit_log + ".1");
        write_file(w.paths.audit_log, "");
    };
    std::string all = events(0, 50);
    write_file(w.paths.audit_log, all);
    ASSERT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);

    // Records reach the old log after the run; then it is rotated. The new
    // log is empty: the run must not stop at "no line".
    all += events(50, 80);
    append_file(w.paths.audit_log, events(50, 80));
    rotate();
    ASSERT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
    EXPECT_EQ(w.working(), denial_lines(all));

    // Two rotations without a run between them, records in each file.
    append_file(w.paths.audit_log, events(80, 100));
    rotate();
    append_file(w.paths.audit_log, events(100, 120));
    rotate();
    append_file(w.paths.audit_log, events(120, 130));
    all += events(80, 130);
    ASSERT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
    EXPECT_EQ(w.working(), denial_lines(all));
    EXPECT_EQ(w.module(), module_of(all));

    // Nothing new: byte for byte the same.
    ASSERT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
    EXPECT_EQ(w.working(), denial_lines(all));
}

TEST(LiveLog, NoteAsTheLastLineStaysAndRecordsFollowItWhole)
{
    // A note is no record: the last record before it is the anchor, so only
    // the records after that one are taken; the note is never taken for the
    // rest of an interrupted append, and nothing is glued to it.
    for (const std::string note : {"# checked on Monday", "# checked on Monday\n"}) {
        SCOPED_TRACE(note);
        RunDir w(kCatalogue);
        const std::string earlier = denial_lines(events(0, 20));
        write_file(w.paths.working_log, earlier + note);
        write_file(w.paths.audit_log, events(0, 30));
        ASSERT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
        const std::string with_note = earlier + note + (note.back() == '\n' ? "" : "\n");
        EXPECT_EQ(w.working(), with_note + denial_lines(events(20, 30)));
        append_file(w.paths.audit_log, events(30, 40));
        ASSERT_EQ(generate(w.dir.path(), w.paths.audit_log), 0);
        EXPECT_EQ(w.working(), with_note + denial_lines(events(20, 40)));
    }
}
