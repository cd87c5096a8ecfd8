// Whether a folder is safe to work in: owners and write rights of the folder
// and of every folder above it, on temporary folders.
#include "generator/workdir.h"

#include "tests/common/test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;

constexpr uid_t kNobody = 65534;
constexpr uid_t kUser = 1000;

// A folder `name` in `dir` with `mode` (chmod, so the umask does not cut
// it) and owner.
std::string make_folder(const TempDir& dir, const std::string& name, mode_t mode, uid_t owner = 0)
{
    const std::string path = dir.file(name);
    std::filesystem::create_directories(path);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    if (owner != 0) {
        EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    return path;
}

class FolderSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give folders other owners";
        if (const auto unsafe = generator::unsafe_folder(dir_.path(), 0))
            GTEST_SKIP() << "the temporary folder itself is not safe here: " << *unsafe;
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    }
    TempDir dir_;
};

TEST_F(FolderSafety, OwnersAndWriteRightsOfTheFolder)
{
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        uid_t uid;  // for whom it is checked
        bool safe;
        std::string reason_tail;  // after the folder's path
    } const cases[] = {
        {"root_0755", 0755, 0, 0, true, ""},
        {"root_0700", 0700, 0, 0, true, ""},
        {"others_write", 0777, 0, 0, false, " is writable by others"},
        {"others_write_only", 0703, 0, 0, false, " is writable by others"},
        {"group_write", 0775, 0, 0, false, " is writable by its group"},
        {"group_write_only", 0730, 0, 0, false, " is writable by its group"},
        {"sticky_root", 01777, 0, 0, true, ""},
        {"sticky_nobody", 01777, kNobody, 0, false, " is owned by uid 65534"},
        {"nobody_private", 0700, kNobody, 0, false, " is owned by uid 65534"},
        {"user_for_root", 0700, kUser, 0, false, " is owned by uid 1000"},
        {"user_for_user", 0700, kUser, kUser, true, ""},
        {"root_for_user", 0755, 0, kUser, true, ""},
        {"user_group_write", 0770, kUser, kUser, false, " is writable by its group"},
        {"user_sticky_others_write", 01777, kUser, kUser, false, " is writable by others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = make_folder(dir_, c.name, c.mode, c.owner);
        const std::optional<std::string> reason = generator::unsafe_folder(path, c.uid);
        if (c.safe) {
            EXPECT_EQ(reason, std::nullopt);
        } else {
            EXPECT_EQ(reason, path + c.reason_tail);
        }
    }
}

TEST_F(FolderSafety, EveryFolderAboveCounts)
{
    // A private folder of root below a folder that another user owns: that
    // user can rename it and put another in its place.
    const std::string parent = make_folder(dir_, "theirs", 0755, kNobody);
    const std::string below = make_folder(dir_, "theirs/mine", 0700);
    EXPECT_EQ(generator::unsafe_folder(below, 0), parent + " is owned by uid 65534");
    const std::string open = make_folder(dir_, "open", 0777);
    const std::string deep = make_folder(dir_, "open/a/b", 0700);
    EXPECT_EQ(chmod((open + "/a").c_str(), 0700), 0);
    EXPECT_EQ(generator::unsafe_folder(deep, 0), open + " is writable by others");
    // A sticky folder of root above is fine, as /tmp is.
    make_folder(dir_, "sticky", 01777);
    EXPECT_EQ(generator::unsafe_folder(make_folder(dir_, "sticky/mine", 0700), 0), std::nullopt);
}

TEST_F(FolderSafety, TheRealPathIsChecked)
{
    // A link leads to the folder it names: that one is checked, by its path.
    const std::string open = make_folder(dir_, "open", 0777);
    const std::string link = dir_.file("link");
    std::filesystem::create_symlink(open, link);
    EXPECT_EQ(generator::unsafe_folder(link, 0), open + " is writable by others");
    const std::string safe = make_folder(dir_, "safe", 0700);
    std::filesystem::create_symlink(safe, dir_.file("safe-link"));
    std::string real;
    int fd = -1;
    EXPECT_EQ(generator::unsafe_folder(dir_.file("safe-link"), 0, &fd, &real), std::nullopt);
    EXPECT_EQ(real, safe);
    ASSERT_GE(fd, 0);
    struct stat held {}, named {};
    ASSERT_EQ(fstat(fd, &held), 0);
    ASSERT_EQ(stat(safe.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
    close(fd);
    // A relative name is taken from the current directory.
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_.path());
    EXPECT_EQ(generator::unsafe_folder("open", 0), open + " is writable by others");
    std::filesystem::current_path(cwd);
}

TEST_F(FolderSafety, WhatIsNoFolder)
{
    EXPECT_EQ(generator::unsafe_folder(dir_.file("missing"), 0), dir_.file("missing") + " does not exist");
    testsupport::write_file(dir_.file("file"), "x");
    EXPECT_EQ(generator::unsafe_folder(dir_.file("file"), 0), dir_.file("file") + " is not a folder");
}

TEST_F(FolderSafety, OnlyRootsRunsCheckTheWorkingDirectory)
{
    const std::string open = make_folder(dir_, "open", 0777);
    EXPECT_EQ(generator::unsafe_working_directory(open, 0), open + " is writable by others");
    const std::string theirs = make_folder(dir_, "theirs", 0700, kUser);
    EXPECT_EQ(generator::unsafe_working_directory(theirs, 0), theirs + " is owned by uid 1000");
    EXPECT_EQ(generator::unsafe_working_directory(make_folder(dir_, "mine", 0700), 0), std::nullopt);
    // Any other user may work where they like.
    EXPECT_EQ(generator::unsafe_working_directory(open, kUser), std::nullopt);
    EXPECT_EQ(generator::unsafe_working_directory(theirs, kNobody), std::nullopt);
}

}  // namespace
