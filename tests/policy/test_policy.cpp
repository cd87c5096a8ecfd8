// The names a binary policy holds, read through libsepol.
#include "policy/policy.h"

#include "tests/common/test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testsupport::TempDir;

std::unique_ptr<policy::Policy> fixture()
{
    std::string error;
    auto p = policy::Policy::read(QUORLIN_FIXTURE_POLICY, error);
    EXPECT_TRUE(p) << error;
    return p;
}

TEST(Policy, HoldsTypesAliasesAndAttributes)
{
    const auto p = fixture();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path(), QUORLIN_FIXTURE_POLICY);
    for (const char* name : {"sshd_t", "ssh_t", "config_t", "etc_t", "domain", "file_type"})
        EXPECT_TRUE(p->has_type(name)) << name;
    for (const char* name : {"nsplugin_t", "", "sshd", "system_r", "file"})
        EXPECT_FALSE(p->has_type(name)) << name;
}

TEST(Policy, HoldsClassesWithTheirOwnAndCommonPermissions)
{
    const auto p = fixture();
    ASSERT_TRUE(p);
    struct Case {
        const char* objclass;
        const char* perm;
        bool held;
    } const cases[] = {
        {"file", "read", true},       // the common's
        {"file", "execute", true},    // its own
        {"dir", "search", true},
        {"dir", "execute", false},    // another class's own
        {"process", "read", false},   // no common
        {"process", "signal", true},
        {"socket", "read", false},    // no such class
        {"file", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p->has_permission(c.objclass, c.perm), c.held) << c.objclass << " " << c.perm;
    EXPECT_TRUE(p->has_class("capability"));
    EXPECT_FALSE(p->has_class("socket"));
}

TEST(Policy, HoldsRoles)
{
    const auto p = fixture();
    ASSERT_TRUE(p);
    for (const char* role : {"system_r", "object_r", "staff_r"})
        EXPECT_TRUE(p->has_role(role)) << role;
    EXPECT_FALSE(p->has_role("sysadm_r"));
}

TEST(Policy, RefusesWhatIsNoPolicy)
{
    TempDir dir;
    testsupport::write_file(dir.file("text"), "not a policy\n");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path, reason;
    } const cases[] = {
        {dir.file("missing"), "missing"},
        {dir.file("text"), "not a binary policy"},
        {dir.path(), "not a regular file"},
        {dir.file("fifo"), "not a regular file"},  // never waits for a writer
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(policy::Policy::read(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    }
}

}  // namespace
