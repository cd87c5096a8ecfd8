// The work folders of quorlin-catalogue and of the review of
// quorlin-generate, as an attacker and an administrator meet them: a second
// process that renames a work folder as soon as it appears and puts a link
// in its place, a TMPDIR (or /tmp) that others can write, runs killed with
// SIGKILL, a run still alive, and mount points among the leftovers.
#include "tests/tools/helpers.h"

#include "generator/workdir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using toolstest::quoted;
using toolstest::read_file;
using toolstest::TempDir;
using toolstest::write_file;

namespace {

const std::string kSource = QUORLIN_SOURCE_DIR;
const std::string kAuditLog = kSource + "/tests/generator/fixtures/audit_buildable.log";
const std::string kReviewHeaders = kSource + "/tests/review/fixtures/include";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a run is: the program, its arguments, and its working directory.
struct Invocation {
    std::string program;
    std::vector<std::string> args;
    std::string dir;
};

// The review in the working directory `dir`: an empty catalogue, the
// fixture log.
Invocation review_run(const std::string& dir)
{
    write_file(dir + "/dravik_interface.csv", "");
    return {QUORLIN_GENERATE_BIN,
            {"--audit-log", kAuditLog, "--review-only", "--review-policy=/nonexistent/p",
             "--review-include-dir", kReviewHeaders},
            dir};
}

// The catalogue build of the fixture interfaces into dir/out.csv.
Invocation catalogue_run(const std::string& dir)
{
    return {QUORLIN_CATALOGUE_BIN,
            {"--no-policy", "--include-dir", toolstest::fixture_include_dir(), "--output", dir + "/out.csv"},
            dir};
}

// A private folder outside /tmp (which some tests cover with their own),
// below the build folder; removed with its content.
class ScratchDir {
public:
    ScratchDir()
    {
        fs::create_directories(QUORLIN_TOOLS_SCRATCH);
        path_ = std::string(QUORLIN_TOOLS_SCRATCH) + "/scratch-XXXXXX";
        if (!mkdtemp(path_.data()))
            path_.clear();
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The shell command line of the run, after the assignments `env`.
std::string command_of(const Invocation& run, const std::string& env = "")
{
    std::string command = "cd " + quoted(run.dir) + " && " + env + " " + quoted(run.program);
    for (const std::string& arg : run.args)
        command += " " + quoted(arg);
    return command;
}

// Runs it with the shell assignments `env`; standard output apart from the
// merged standard error.
testsupport::ProgramRun run_with(const Invocation& run, const std::string& env)
{
    return toolstest::run_in(run.dir, run.program, run.args, env);
}

// A run started in its own process group, standard output and error into
// files of its folder; killed with SIGKILL, the whole group, when it ends.
class Started {
public:
    Started(const Invocation& run, const std::string& env)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            execl("/bin/sh", "sh", "-c", (env + " exec sh -c " + quoted(command_of(run) + " >bg.out 2>bg.err")).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        setpgid(pid_, pid_);
    }
    ~Started() { kill9(); }
    void kill9()
    {
        if (pid_ <= 0)
            return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits (at most 20 s) until `dir` holds a folder `prefix`XXXXXX that is not
// in `known`; its name, or "".
std::string wait_for_folder(const std::string& dir, const std::string& prefix,
                            const std::vector<std::string>& known = {})
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        for (const std::string& name : names_in(dir))
            if (name.starts_with(prefix) && std::find(known.begin(), known.end(), name) == known.end())
                return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

// An "m4" that never ends: a run that uses it waits in its work folder.
std::string hanging_m4_path(const TempDir& dir)
{
    fs::create_directories(dir.file("bin"));
    toolstest::write_script(dir.file("bin/m4"), "exec sleep 60\n");
    return "PATH=" + quoted(dir.file("bin")) + ":\"$PATH\"";
}

bool root_with_mount_namespace()
{
    std::string out;
    return geteuid() == 0 && toolstest::run_shell("unshare -m --propagation private true", &out) == 0;
}

// Renames every work folder of `prefix` (also under its hidden name) that
// appears in `dir` and puts a link to `bait` in its place, as fast as it can,
// until it is stopped.
class Attacker {
public:
    Attacker(std::string dir, std::string prefix, std::string bait)
        : dir_(std::move(dir)), prefix_(std::move(prefix)), bait_(std::move(bait)), thread_([this] { loop(); })
    {
    }
    ~Attacker() { stop(); }
    int stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return hits_;
    }

private:
    void loop()
    {
        while (!stop_) {
            DIR* d = opendir(dir_.c_str());
            if (!d)
                return;
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (!name.starts_with(prefix_) && !name.starts_with("." + prefix_))
                    continue;
                const std::string path = dir_ + "/" + name;
                struct stat st {};
                if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    continue;
                if (rename(path.c_str(), (dir_ + "/moved-" + std::to_string(hits_)).c_str()) == 0) {
                    symlink(bait_.c_str(), path.c_str());
                    ++hits_;
                }
            }
            closedir(d);
        }
    }

    std::string dir_, prefix_, bait_;
    std::atomic<bool> stop_{false};
    int hits_ = 0;
    std::thread thread_;
};

// The attacker's folder: at every name a work file of either program may
// have, a link to `victim` (outputs) or m4 text that leaves `mark` (inputs).
void lay_bait(const std::string& bait, const std::string& victim, const std::string& mark)
{
    fs::create_directories(bait);
    for (const char* name : {"all_interfaces.raw", "all_interfaces.err", "all_interfaces-1.raw", "all_interfaces-1.err",
                             "all_interfaces-2.raw", "support.raw", "support.err", "calls-0.out", "calls-0.err",
                             "calls-1.out", "calls-1.err", "policy.out", "policy.err"})
        fs::create_symlink(victim, bait + "/" + name);
    for (const char* name : {"iferror.m4", "all_interfaces.conf", "calls-0.m4", "calls-1.m4"})
        write_file(bait + "/" + name, "syscmd(`touch " + mark + "')\n");
}

TEST(TemporaryFolders, AFolderRenamedAndReplacedByALinkRedirectsNothing)
{
    // A TMPDIR that only root can write, but the second process is root's
    // too: it stands for whoever could rename there. Nothing may be written
    // through the link, m4 may never read the attacker's text, and a run
    // either does its work as without the attack or fails saying so.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct Program {
        const char* name;
        const char* prefix;
        Invocation (*make)(const std::string&);
        int failure;
        const char* output;  // the file whose content is the result
    } const programs[] = {
        {"catalogue build", "quorlin-catalogue-", catalogue_run, 1, "out.csv"},
        {"review", "quorlin-review-", review_run, 69, "stdout"},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        TempDir reference_dir;
        const testsupport::ProgramRun reference = run_with(program.make(reference_dir.path()), "");
        ASSERT_EQ(reference.status, 0) << reference.err;
        const std::string expected = read_file(reference_dir.file(program.output));
        int attacked = 0;
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            TempDir dir;
            const std::string tmpdir = dir.file("tmp");
            fs::create_directories(tmpdir);
            ASSERT_EQ(chmod(tmpdir.c_str(), 0700), 0);
            write_file(dir.file("victim"), "root's secret\n");
            ASSERT_EQ(chmod(dir.file("victim").c_str(), 0600), 0);
            lay_bait(dir.file("bait"), dir.file("victim"), dir.file("mark"));
            TempDir work;
            const Invocation run = program.make(work.path());
            Attacker attacker(tmpdir, program.prefix, dir.file("bait"));
            const testsupport::ProgramRun o = run_with(run, "TMPDIR=" + quoted(tmpdir));
            attacked += attacker.stop();
            EXPECT_EQ(read_file(dir.file("victim")), "root's secret\n") << "written through the link";
            EXPECT_FALSE(fs::exists(dir.file("mark"))) << "m4 read the attacker's text";
            if (o.status == 0) {
                EXPECT_EQ(read_file(work.file(program.output)), expected);
            } else {
                EXPECT_EQ(o.status, program.failure) << o.err;
                EXPECT_TRUE(contains(o.err, " was replaced while it was made")) << o.err;
            }
        }
        EXPECT_GT(attacked, 0) << "the attacker never saw a work folder: the test shows nothing";
    }
}

TEST(TemporaryFolders, AnUnsafeTmpdirIsPassedOverForTmp)
{
    // A TMPDIR that others can write: the work folder is made in /tmp (a
    // private one here), the program says why, and an attacker watching the
    // TMPDIR never sees a folder.
    if (!root_with_mount_namespace())
        GTEST_SKIP() << "needs root and a private mount namespace";
    // Outside /tmp, which the namespace replaces.
    const ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    if (const auto unsafe = generator::unsafe_folder(scratch.path(), 0))
        GTEST_SKIP() << "the build folder itself is not safe: " << *unsafe;
    struct Case {
        const char* name;
        const char* program;
        const char* prefix;
        Invocation (*make)(const std::string&);
    } const cases[] = {
        {"catalogue build", "quorlin-catalogue", "quorlin-catalogue-", catalogue_run},
        {"review", "quorlin-generate", "quorlin-review-", review_run},
    };
    struct Unsafe {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* why;
    } const unsafe_folders[] = {
        {"group-writable", 0770, 0, "is writable by its group"},
        {"writable by others", 0777, 0, "is writable by others"},
        {"another user's", 0755, 65534, "is owned by uid 65534"},
    };
    for (const Case& c : cases)
        for (const Unsafe& u : unsafe_folders) {
            SCOPED_TRACE(std::string(c.name) + ", " + u.name);
            const std::string tmpdir = scratch.path() + "/tmpdir", work = scratch.path() + "/work";
            fs::create_directories(work);
            fs::create_directories(tmpdir);
            ASSERT_EQ(chmod(tmpdir.c_str(), u.mode), 0);
            ASSERT_EQ(chown(tmpdir.c_str(), u.owner, 0), 0);
            TempDir bait_dir;
            Attacker attacker(tmpdir, c.prefix, bait_dir.path());
            const Invocation run = c.make(work);
            std::string out;
            // /tmp of the namespace: empty, sticky and root's, as it should be.
            const int status = toolstest::run_shell(
                "unshare -m --propagation private sh -c " +
                    quoted("mount -t tmpfs -o mode=1777 tmpfs /tmp && " + command_of(run, "TMPDIR=" + quoted(tmpdir)) +
                           " > /dev/null && ls -A /tmp"),
                &out);
            EXPECT_EQ(attacker.stop(), 0);
            EXPECT_EQ(status, 0) << out;
            EXPECT_TRUE(contains(out, std::string(c.program) + ": TMPDIR " + tmpdir + " is not safe (" + tmpdir +
                                          " " + u.why + "); using /tmp\n"))
                << out;
            EXPECT_FALSE(contains(out, c.prefix)) << "left in /tmp: " << out;
            EXPECT_TRUE(names_in(tmpdir).empty());
            fs::remove_all(tmpdir);
            fs::remove_all(work);
        }
}

TEST(TemporaryFolders, WithoutASafeFolderTheWorkFailsAndSaysSo)
{
    if (!root_with_mount_namespace())
        GTEST_SKIP() << "needs root and a private mount namespace";
    struct Case {
        const char* name;
        Invocation (*make)(const std::string&);
        int status;
        std::string message;
    } const cases[] = {
        {"catalogue build", catalogue_run, 1,
         "quorlin-catalogue: error: no safe temporary folder (/tmp is writable by others)\n"},
        {"review", review_run, 69,
         "quorlin-generate: cannot review the module: no safe temporary folder (/tmp is writable by others)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outside /tmp, which the namespace replaces.
        const ScratchDir work;
        ASSERT_FALSE(work.path().empty());
        const Invocation run = c.make(work.path());
        std::string out;
        const int status = toolstest::run_shell(
            "unshare -m --propagation private sh -c " +
                quoted("mount -t tmpfs -o mode=0777 tmpfs /tmp && unset TMPDIR && " + command_of(run) + " > /dev/null"),
            &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_TRUE(out.ends_with(c.message)) << out;
    }
}

TEST(TemporaryFolders, LeftoversOfKilledRunsGoButNotTheFolderOfALiveRun)
{
    TempDir dir, tmp;
    const std::string tmpdir = "TMPDIR=" + quoted(tmp.path());
    const std::string hang = hanging_m4_path(dir);
    TempDir k_work, r_work, l_work, run_work;

    // Two runs killed while m4 works, and one that still runs (each run
    // removes the unlocked leftovers it finds, so all are started first).
    Started killed_build(catalogue_run(k_work.path()), tmpdir + " " + hang);
    const std::string build_folder = wait_for_folder(tmp.path(), "quorlin-catalogue-");
    ASSERT_FALSE(build_folder.empty()) << read_file(k_work.file("bg.err"));
    Started killed_review(review_run(r_work.path()), tmpdir + " " + hang);
    const std::string review_folder = wait_for_folder(tmp.path(), "quorlin-review-");
    ASSERT_FALSE(review_folder.empty()) << read_file(r_work.file("bg.err"));
    Started live(catalogue_run(l_work.path()), tmpdir + " " + hang);
    const std::string live_folder = wait_for_folder(tmp.path(), "quorlin-catalogue-", {build_folder});
    ASSERT_FALSE(live_folder.empty()) << read_file(l_work.file("bg.err"));
    killed_build.kill9();
    killed_review.kill9();
    std::vector<std::string> all = {build_folder, live_folder, review_folder};
    std::sort(all.begin(), all.end());
    ASSERT_EQ(names_in(tmp.path()), all);

    // A review removes both leftovers, but not the live run's folder.
    const testsupport::ProgramRun review = run_with(review_run(run_work.path()), tmpdir);
    EXPECT_EQ(review.status, 0) << review.err;
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{live_folder});
    EXPECT_TRUE(fs::exists(tmp.file(live_folder + "/iferror.m4")));

    // Once killed, the next build removes it.
    live.kill9();
    const testsupport::ProgramRun build = run_with(catalogue_run(run_work.path()), tmpdir);
    EXPECT_EQ(build.status, 0) << build.err;
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(TemporaryFolders, TheCleanUpNeverCrossesAMountPoint)
{
    if (!root_with_mount_namespace())
        GTEST_SKIP() << "needs root and a private mount namespace";
    TempDir tmp, work;
    const std::string t = quoted(tmp.path());
    // A leftover that is a mount point, and one with a mount point inside.
    const std::string script =
        "cd " + t + " && mkdir quorlin-review-MMMMMM quorlin-catalogue-NNNNNN quorlin-catalogue-NNNNNN/inner && "
        "mount -t tmpfs tmpfs quorlin-review-MMMMMM && mount -t tmpfs tmpfs quorlin-catalogue-NNNNNN/inner && "
        "echo kept > quorlin-review-MMMMMM/f && echo kept > quorlin-catalogue-NNNNNN/inner/f && "
        "echo gone > quorlin-catalogue-NNNNNN/g && chmod 700 quorlin-review-MMMMMM quorlin-catalogue-NNNNNN && "
        "(" + command_of(catalogue_run(work.path()), "TMPDIR=" + t) + " > /dev/null 2>&1) && "
        "cat quorlin-review-MMMMMM/f quorlin-catalogue-NNNNNN/inner/f && "
        "if [ -e quorlin-catalogue-NNNNNN/g ]; then echo not-removed; fi";
    std::string out;
    EXPECT_EQ(toolstest::run_shell("unshare -m --propagation private sh -c " + quoted(script), &out), 0) << out;
    EXPECT_EQ(out, "kept\nkept\n");
}

}  // namespace
