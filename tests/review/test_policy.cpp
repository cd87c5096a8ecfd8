// Policy queries, boolean states and the table of dangerous grants.
#include "tools/review/dangers.h"
#include "tools/review/policy.h"
#include "tests/review/support.h"
#include "generator/text.h"

#include "tools/catalogue/m4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace review;
using generator::lines_of;
using generator::trim;
using generator::words;
using namespace reviewtest;

namespace {

// Gives back facts without a policy when there is no fixture path, so tests ask fixture_policy
// first and skip. A failed read is recorded as a test failure, but the function still returns,
// with the policy unset.
PolicyFacts fixture_facts()
{
    PolicyFacts facts;
    std::string why;
    const std::string& path = fixture_policy(&why);
    if (path.empty())
        return facts;
    std::string error;
    facts.policy = policy::Policy::read(path, error);
    EXPECT_TRUE(facts.policy) << error;
    return facts;
}

// Needs a loaded policy, since it looks up each type's name there. The sorted set makes
// comparisons independent of the order in which the type ids are visited.
std::set<std::string> names(const PolicyFacts& facts, const policy::TypeSet& types)
{
    std::set<std::string> out;
    types.for_each([&](policy::TypeId t) { out.insert(facts.policy->type_name(t)); });
    return out;
}

}  // namespace

TEST(PolicyFacts, OfTheFixturePolicy)
{
    std::string why;
    if (fixture_policy(&why).empty())
        GTEST_SKIP() << why;
    const PolicyFacts facts = fixture_facts();
    // This has to stop the test, because names() below dereferences the policy.
    ASSERT_TRUE(facts.loaded());
    EXPECT_TRUE(facts.has_type("etc_alias_t"));
    // An alias shares the id of its type, which is why types_of("etc_alias_t") below comes out
    // under the name etc_t.
    EXPECT_EQ(facts.id_of("etc_alias_t"), facts.id_of("etc_t"));
    EXPECT_TRUE(facts.has_type("file_type"));
    EXPECT_TRUE(facts.is_attribute("file_type"));
    EXPECT_FALSE(facts.is_attribute("etc_t"));
    EXPECT_FALSE(facts.has_type("missing_t"));
    // An attribute expands to its member types, while a type or an alias gives a set of one and an
    // unknown name gives an empty set.
    EXPECT_EQ(names(facts, facts.types_of("file_type")),
              (std::set<std::string>{"bin_t", "devlog_t", "etc_t", "shadow_t"}));
    EXPECT_EQ(names(facts, facts.types_of("etc_alias_t")), (std::set<std::string>{"etc_t"}));
    EXPECT_TRUE(facts.types_of("missing_t").empty());
    // Permissions of a class include those of its common.
    EXPECT_TRUE(facts.has_permission("dir", "search"));
    EXPECT_TRUE(facts.has_permission("dir", "read"));
    EXPECT_TRUE(facts.has_permission("file", "entrypoint"));
    EXPECT_FALSE(facts.has_permission("capability", "read"));
    EXPECT_TRUE(facts.has_class("sock_file"));
    EXPECT_TRUE(facts.has_role("system_r"));
    EXPECT_FALSE(facts.has_role("staff_r"));
    EXPECT_TRUE(facts.has_boolean("demo_write_etc"));
    EXPECT_FALSE(facts.has_boolean("demo_other"));

    // The store's attributes count as attributes too; without a policy
    // nothing is held.
    PolicyFacts with_store = fixture_facts();
    with_store.store.attributes = {"store_only_attr"};
    EXPECT_TRUE(with_store.is_attribute("store_only_attr"));
    const PolicyFacts none;
    // Joined with "or", so a single true answer fails the check. Each query has to cope with an
    // unset policy.
    EXPECT_FALSE(none.loaded() || none.has_type("etc_t") || none.has_class("file") || none.has_role("system_r"));
    EXPECT_TRUE(none.types_of("etc_t").empty());
}

TEST(PolicyFacts, BooleanStatesComeFromTheKernelWhenSELinuxIsEnabled)
{
    std::string why;
    if (fixture_policy(&why).empty())
        GTEST_SKIP() << why;
    const PolicyFacts facts = fixture_facts();
    TempDir fs_dir;
    // The directory is still empty, so the states are the policy's defaults: demo_write_etc off
    // and demo_read_logs on.
    BooleanStates states = read_boolean_states(facts, fs_dir.path());
    EXPECT_FALSE(states.current);
    EXPECT_FALSE(states.state("demo_write_etc"));
    EXPECT_TRUE(states.state("demo_read_logs"));
    // Starts as true so that the false checked below can only have been set by the call.
    bool known = true;
    EXPECT_FALSE(states.state("unknown", &known));
    EXPECT_FALSE(known);
    EXPECT_EQ(states.of(*facts.policy), facts.policy->default_booleans());

    std::filesystem::create_directories(fs_dir.file("booleans"));
    write_file(fs_dir.file("enforce"), "1");
    // The kernel's boolean files hold the current value and then the pending one. Here they
    // differ, and the current 1 also differs from the policy's default of off, so a true result
    // can come only from the first number.
    write_file(fs_dir.file("booleans/demo_write_etc"), "1 0");
    states = read_boolean_states(facts, fs_dir.path());
    EXPECT_TRUE(states.current);
    EXPECT_TRUE(states.state("demo_write_etc"));
    EXPECT_TRUE(states.state("demo_read_logs"));  // not in the kernel's list: the default
    // The states are also wanted as a list indexed by the policy's own boolean numbers. It must
    // carry the same mix: one value from the kernel and one filled in from the default.
    const policy::BooleanStates by_value = states.of(*facts.policy);
    EXPECT_TRUE(by_value[*facts.policy->boolean_index("demo_write_etc")]);
    EXPECT_TRUE(by_value[*facts.policy->boolean_index("demo_read_logs")]);
}

TEST(Dangers, TableRowsMatchGrants)
{
    std::string why;
    if (fixture_policy(&why).empty())
        GTEST_SKIP() << why;
    const PolicyFacts facts = fixture_facts();
    const DangerMatcher matcher(facts);
    struct Case {
        const char *objclass, *perm, *target;
        const char* category;  // "" = not flagged
        // The member type expected first in the match's list when the target is an attribute. An
        // empty string leaves that list unchecked.
        const char* via;
    };
    // Flagged rows stand beside near misses that differ in one column, such as write and read on
    // fixed_disk_device_t, so a match that ignores the class, permission or target shows up. The
    // file_type row is flagged through its members: of bin_t, devlog_t, etc_t and shadow_t, the
    // one reported first must be shadow_t. missing_attr has no members and matches nothing.
    const Case cases[] = {
        {"capability", "sys_admin", "demo_t", "capability", ""},
        {"capability", "chown", "demo_t", "", ""},
        {"capability2", "mac_admin", "demo_t", "capability", ""},
        {"security", "setenforce", "security_t", "policy", ""},
        {"security", "compute_av", "security_t", "", ""},
        {"process", "execmem", "demo_t", "memory", ""},
        {"process", "transition", "unconfined_t", "unconfined", ""},
        {"process", "transition", "demo_t", "", ""},
        {"", "typeattribute", "unconfined_domain_type", "unconfined", ""},
        {"", "typeattribute", "file_type", "", ""},
        {"file", "write", "etc_t", "system files", ""},
        {"dir", "add_name", "bin_t", "system files", ""},
        {"lnk_file", "unlink", "shadow_t", "system files", ""},
        {"file", "read", "etc_t", "", ""},
        {"file", "write", "file_type", "system files", "shadow_t"},
        {"file", "write", "missing_attr", "", ""},
        {"file", "write", "selinux_config_t", "policy files", ""},
        {"blk_file", "write", "fixed_disk_device_t", "raw device", ""},
        {"blk_file", "read", "fixed_disk_device_t", "", ""},
        {"chr_file", "append", "memory_device_t", "raw device", ""},
    };
    for (const Case& c : cases) {
        // The target goes in twice, as its name and as the types it expands to, so an attribute
        // can match through a member.
        const auto flag = matcher.match(c.objclass, c.perm, c.target, facts.types_of(c.target));
        // The std::string on the right makes this compare the text of the categories, not the
        // addresses of two C strings.
        EXPECT_EQ(flag ? flag->danger->category : "", std::string(c.category)) << c.objclass << " " << c.perm << " " << c.target;
        if (flag && *c.via) {
            // Stops the test before front() is called on an empty list.
            ASSERT_FALSE(flag->via.empty());
            EXPECT_EQ(flag->via.front(), c.via);
        }
    }
}

TEST(Dangers, TheManPageListsEveryRow)
{
    const std::string page = read_file(QUORLIN_MAN_PAGE);
    const std::size_t from = page.find(".SH DANGEROUS GRANTS");
    ASSERT_NE(from, std::string::npos) << "quorlin-generate.1 has no DANGEROUS GRANTS section";
    // The search starts past the heading found above and ends at the next section heading. If this
    // section is the last, the result is npos and substr takes the rest of the page.
    const std::size_t to = page.find("\n.SH ", from + 1);
    // Source lines end anywhere: compare with line ends as blanks.
    std::string section = page.substr(from, to - from);
    std::replace(section.begin(), section.end(), '\n', ' ');
    // The table drives the check, so a new row also needs its category, its reason and every word
    // of its columns in the manual page. The reason must appear there word for word, with single
    // blanks where the source breaks a line.
    for (const Danger& d : dangers()) {
        EXPECT_NE(section.find(d.category), std::string::npos) << d.category;
        EXPECT_NE(section.find(d.why), std::string::npos) << d.why;
        // These columns hold lists of words, so they are split and each word is looked up by
        // itself; the page may lay them out in another order.
        for (const char* column : {d.perms, d.targets, d.classes})
            for (const std::string& word : words(column))
                EXPECT_NE(section.find(word), std::string::npos) << word << " (" << d.why << ")";
    }
}
