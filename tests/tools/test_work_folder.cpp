// The work folders of the catalogue build and the review: where they are
// made, how they are locked and named, which leftovers of killed runs a run
// removes, and that work files are never written or read through a link.
#include "tools/catalogue/work_folder.h"
#include "tests/tools/helpers.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using toolstest::read_file;
using toolstest::TempDir;
using toolstest::write_file;

namespace {

// Each test points TMPDIR at a folder it has prepared, makes a catalogue::TempFolder and checks
// where the work folder went, what is reported and what is left on disk. The variable has to be
// set before the TempFolder is made, because that is when the place is chosen. As locals are
// destroyed in reverse order, the work folder goes before TMPDIR is restored. The uid below also
// appears as digits in the expected messages, so both must change together.
constexpr uid_t kNobody = 65534;

// Sets TMPDIR for the life of the object.
class Tmpdir {
public:
    explicit Tmpdir(const std::string& value)
    {
        // The value is copied before setenv runs, since the pointer from getenv may no longer be
        // valid afterwards.
        if (const char* saved = std::getenv("TMPDIR"))
            saved_ = saved;
        setenv("TMPDIR", value.c_str(), 1);
    }
    ~Tmpdir()
    {
        // A variable that was not set before must be removed again, as an empty TMPDIR is not the
        // same as none.
        if (saved_)
            setenv("TMPDIR", saved_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> saved_;
};

// Missing parents are made too, but only the last folder gets the mode and owner. An owner of 0
// means no chown, which leaves the folder with root, as whom these tests run.
std::string folder(const std::string& path, mode_t mode, uid_t owner = 0)
{
    fs::create_directories(path);
    // chmod sets the mode exactly, whereas a mode given at creation would be reduced by the umask.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    if (owner != 0) {
        // A group of -1 leaves the group as it is.
        EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    return path;
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Names with a leading dot are included, so hidden
    // leftovers show up as well.
    std::sort(names.begin(), names.end());
    return names;
}

class WorkFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give folders other owners";
        // The folders above a work folder are judged too, so the test's own directory needs a mode
        // that gives no reason for refusal.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        // Writable by everyone but sticky and owned by root, which is accepted; the same folder
        // without the sticky bit would be refused.
        fallback_ = folder(dir_.file("fallback"), 01777);
    }
    TempDir dir_;
    std::string fallback_;
};

TEST_F(WorkFolders, AnUnsafeTmpdirIsPassedOverAndSaidWhy)
{
    struct Case {
        const char* name;
        std::string parent;  // made first (0755), when not empty
        mode_t parent_mode;
        uid_t parent_owner;
        mode_t mode;
        uid_t owner;
        std::string unsafe;  // the folder the reason names, relative to dir_
        std::string why;
    } const cases[] = {
        {"group-writable", "", 0, 0, 0770, 0, "t", "is writable by its group"},
        {"writable by others", "", 0, 0, 0777, 0, "t", "is writable by others"},
        {"another user's", "", 0, 0, 0700, kNobody, "t", "is owned by uid 65534"},
        {"sticky but another user's", "", 0, 0, 01777, kNobody, "t", "is owned by uid 65534"},
        {"below another user's folder", "p", 0755, kNobody, 0700, 0, "p", "is owned by uid 65534"},
        {"below a folder others can write", "p", 0777, 0, 0700, 0, "p", "is writable by others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps the owners and modes of one row from affecting the
        // next.
        TempDir scratch;
        ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
        if (!c.parent.empty()) {
            folder(scratch.file(c.parent), c.parent_mode, c.parent_owner);
        }
        // In the rows with a parent, the folder t itself is fine, with mode 0700 and owner root.
        // The reason must then name p, the folder above it.
        const std::string tmpdir = folder(scratch.file(c.parent.empty() ? "t" : c.parent + "/t"), c.mode, c.owner);
        const Tmpdir set(tmpdir);
        const catalogue::TempFolder work("quorlin-review", fallback_);
        // Passing over TMPDIR is not an error: the object is valid and the reason is in note().
        ASSERT_TRUE(work.valid()) << work.error();
        EXPECT_EQ(work.note(), "TMPDIR " + tmpdir + " is not safe (" + scratch.file(c.unsafe) + " " + c.why +
                                   "); using " + fallback_);
        EXPECT_TRUE(work.path().starts_with(fallback_ + "/quorlin-review-")) << work.path();
        // Checked while the work folder still exists, so it shows that nothing was made in the
        // refused folder.
        EXPECT_TRUE(names_in(tmpdir).empty());
    }
}

TEST_F(WorkFolders, NoSafeFolderAtAll)
{
    const std::string open = folder(dir_.file("open"), 0777);
    const Tmpdir set(open);
    // TMPDIR and the fallback are the same refused folder, so no choice remains.
    const catalogue::TempFolder work("quorlin-review", open);
    EXPECT_FALSE(work.valid());
    EXPECT_EQ(work.path(), "");
    EXPECT_EQ(work.error(), "no safe temporary folder (" + open + " is writable by others)");
    EXPECT_TRUE(names_in(open).empty());
}

TEST_F(WorkFolders, MadeLockedNamedAndRemovedWithItsContent)
{
    const std::string tmpdir = folder(dir_.file("t"), 0700);
    const Tmpdir set(tmpdir);
    // Declared outside the block so that the path can still be checked after the destructor has
    // run.
    std::string path;
    {
        const catalogue::TempFolder work("quorlin-catalogue", fallback_);
        ASSERT_TRUE(work.valid()) << work.error();
        EXPECT_EQ(work.note(), "");
        path = work.path();
        const std::string name = fs::path(path).filename().string();
        ASSERT_EQ(name.size(), std::string("quorlin-catalogue-XXXXXX").size()) << name;
        EXPECT_TRUE(name.starts_with("quorlin-catalogue-")) << name;
        EXPECT_EQ(names_in(tmpdir), std::vector<std::string>{name}) << "a hidden folder is left";
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        // The mask covers the setuid, setgid and sticky bits too, so none of them may be set.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // Locked while the run lives.
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        // A flock lock belongs to the open file description, so a second open conflicts even
        // within one process. LOCK_NB makes the call fail at once where it would otherwise wait
        // for a lock this same thread holds.
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
        std::string error;
        ASSERT_TRUE(work.write("a", "text", error)) << error;
        EXPECT_EQ(work.read("a"), "text");
        // Nested content made without the work object shows that removal is recursive and not
        // limited to files it wrote.
        fs::create_directories(path + "/d/e");
        write_file(path + "/d/e/f", "x");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(names_in(tmpdir).empty());
}

TEST_F(WorkFolders, WorkFilesAreNeverWrittenOrReadThroughALink)
{
    const std::string tmpdir = folder(dir_.file("t"), 0700);
    write_file(dir_.file("victim"), "victim\n");
    const Tmpdir set(tmpdir);
    const catalogue::TempFolder work("quorlin-review", fallback_);
    ASSERT_TRUE(work.valid()) << work.error();
    fs::create_symlink(dir_.file("victim"), work.file("out"));
    std::string error;
    // The write succeeds by putting a regular file in place of the link, and the link's target
    // keeps its text.
    ASSERT_TRUE(work.write("out", "ours\n", error)) << error;
    EXPECT_EQ(read_file(dir_.file("victim")), "victim\n");
    EXPECT_FALSE(fs::is_symlink(work.file("out")));
    EXPECT_EQ(work.read("out"), "ours\n");
    fs::remove(work.file("out"));
    fs::create_symlink(dir_.file("victim"), work.file("out"));
    // The target is readable, so nullopt can only come from refusing the link.
    EXPECT_EQ(work.read("out"), std::nullopt);
    // A folder moved away keeps its files: they follow the descriptor.
    const std::string moved = dir_.file("moved");
    fs::rename(work.path(), moved);
    // A second folder at the old path would receive the file if write went by name.
    fs::create_directories(work.path());
    ASSERT_TRUE(work.write("later", "x", error)) << error;
    EXPECT_TRUE(fs::exists(moved + "/later"));
    EXPECT_FALSE(fs::exists(work.path() + "/later"));
    fs::remove(work.path());
    fs::rename(moved, work.path());
}

TEST_F(WorkFolders, LeftoversOfKilledRunsAndNothingElseAreRemoved)
{
    const std::string tmpdir = folder(dir_.file("t"), 0700);
    write_file(dir_.file("victim"), "victim\n");
    const auto t = [&](const std::string& name) { return tmpdir + "/" + name; };
    // Removed: unlocked folders of the two names, with whatever is in them.
    const std::vector<std::string> removed = {"quorlin-catalogue-AAAAAA", "quorlin-review-b1C2d3"};
    for (const std::string& name : removed)
        folder(t(name), 0700);
    fs::create_directories(t("quorlin-review-b1C2d3/sub/deeper"));
    write_file(t("quorlin-review-b1C2d3/sub/deeper/file"), "x");
    fs::create_symlink(dir_.file("victim"), t("quorlin-review-b1C2d3/link"));
    // This link leads back to the test's own directory: a removal that followed it would delete
    // the victim file and the fallback folder.
    fs::create_directory_symlink(dir_.path(), t("quorlin-review-b1C2d3/up"));
    // Kept: other names, what is not a folder, a link, another user's, a
    // folder a live run holds.
    const std::vector<std::string> kept_folders = {
        "quorlin-review-AAAAA", "quorlin-review-AAAAAAA", "quorlin-review-AAA-AA", "quorlin-x-AAAAAA",
        ".quorlin-review-AAAAAA", "quorlin-catalogueAAAAAA", "xquorlin-review-AAAAAA", "quorlin-review-AAAAAB"};
    // The suffix must be exactly six letters or digits after one of the two names and a dash. The
    // first seven names each break that form, by length, a dash inside, another name, a missing
    // dash or an extra leading character. The last one fits and is kept only because it is locked.
    for (const std::string& name : kept_folders)
        folder(t(name), 0700);
    write_file(t("quorlin-catalogue-BBBBBB"), "a file");
    fs::create_directories(dir_.file("elsewhere"));
    write_file(dir_.file("elsewhere/kept"), "kept");
    fs::create_directory_symlink(dir_.file("elsewhere"), t("quorlin-catalogue-CCCCCC"));
    // Name and mode fit here, so the owner alone keeps this folder.
    folder(t("quorlin-catalogue-DDDDDD"), 0700, kNobody);
    write_file(t("quorlin-catalogue-DDDDDD/kept"), "kept");
    const int held = open(t("quorlin-review-AAAAAB").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // This descriptor plays the live run, and must stay open until the work folder below has come
    // and gone.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    write_file(t("quorlin-review-AAAAAB/kept"), "kept");

    const Tmpdir set(tmpdir);
    {
        // One run under the name quorlin-review clears the leftovers of quorlin-catalogue as well.
        const catalogue::TempFolder work("quorlin-review", fallback_);
        ASSERT_TRUE(work.valid()) << work.error();
    }
    close(held);
    for (const std::string& name : removed)
        EXPECT_FALSE(fs::exists(fs::symlink_status(t(name)))) << name;
    for (const std::string& name : kept_folders)
        EXPECT_TRUE(fs::is_directory(t(name))) << name;
    EXPECT_EQ(read_file(t("quorlin-catalogue-BBBBBB")), "a file");
    EXPECT_TRUE(fs::is_symlink(t("quorlin-catalogue-CCCCCC")));
    EXPECT_EQ(read_file(dir_.file("elsewhere/kept")), "kept");
    EXPECT_EQ(read_file(t("quorlin-catalogue-DDDDDD/kept")), "kept");
    EXPECT_EQ(read_file(t("quorlin-review-AAAAAB/kept")), "kept");
    EXPECT_EQ(read_file(dir_.file("victim")), "victim\n");
    EXPECT_TRUE(fs::exists(dir_.file("fallback")));
}

}  // namespace
