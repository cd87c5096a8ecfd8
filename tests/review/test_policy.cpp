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

PolicyFacts fixture_facts()
{
    PolicyFacts facts;
    std::string why;
    const std::string& policy = fixture_policy(&why);
    if (policy.empty())
        return facts;
    TempDir work;
    std::string error;
    EXPECT_TRUE(load_policy_facts(policy, "seinfo", catalogue::WorkFolder(work.path()), facts, error)) << error;
    return facts;
}

}  // namespace

TEST(PolicyFacts, SeinfoOfTheFixturePolicy)
{
    std::string why;
    if (fixture_policy(&why).empty())
        GTEST_SKIP() << why;
    const PolicyFacts facts = fixture_facts();
    ASSERT_TRUE(facts.loaded);
    EXPECT_EQ(facts.types, (std::set<std::string>{"bin_t", "demo_t", "devlog_t", "etc_t", "kernel_t", "shadow_t",
                                                  "unconfined_t"}));
    EXPECT_TRUE(facts.has_type("etc_alias_t"));
    EXPECT_EQ(facts.primary("etc_alias_t"), "etc_t");
    EXPECT_TRUE(facts.has_type("file_type"));
    EXPECT_FALSE(facts.has_type("missing_t"));
    EXPECT_EQ(facts.types_of("file_type"), (std::set<std::string>{"bin_t", "devlog_t", "etc_t", "shadow_t"}));
    EXPECT_EQ(facts.types_of("etc_alias_t"), (std::set<std::string>{"etc_t"}));
    EXPECT_EQ(facts.types_of("missing_t"), (std::set<std::string>{"missing_t"}));
    // Permissions of a class include those of its common.
    EXPECT_TRUE(facts.classes.at("dir").count("search"));
    EXPECT_TRUE(facts.classes.at("dir").count("read"));
    EXPECT_TRUE(facts.classes.at("file").count("entrypoint"));
    EXPECT_FALSE(facts.classes.at("capability").count("read"));
    EXPECT_EQ(facts.classes.count("sock_file"), 1u);
    EXPECT_EQ(facts.roles, (std::set<std::string>{"object_r", "system_r"}));
    EXPECT_EQ(facts.booleans, (std::map<std::string, bool>{{"demo_write_etc", false}}));

    TempDir work;
    std::map<std::string, AttributeRules> rules;
    std::string error;
    ASSERT_TRUE(load_attribute_rules(fixture_policy(), "sesearch", "seinfo", catalogue::WorkFolder(work.path()),
                                     {"unconfined_domain_type", "file_type", "domain", "odd(name"}, rules, error))
        << error;
    EXPECT_EQ(rules["unconfined_domain_type"].as_source, 2u);
    EXPECT_EQ(rules["unconfined_domain_type"].as_target, 0u);
    EXPECT_EQ(rules["unconfined_domain_type"].constraints, 1u);
    EXPECT_EQ(rules["file_type"].as_target, 3u);
    EXPECT_EQ(rules["file_type"].constraints, 0u);
    EXPECT_EQ(rules["domain"].as_source, 1u);
    // A name is looked for as written, whatever characters it holds.
    EXPECT_EQ(rules["odd(name"].as_source, 0u);
}

TEST(PolicyFacts, UnreadablePolicyIsAnError)
{
    TempDir work;
    write_file(work.file("policy.33"), "not a policy");
    PolicyFacts facts;
    std::string error;
    EXPECT_FALSE(load_policy_facts(work.file("policy.33"), "seinfo", catalogue::WorkFolder(work.path()), facts, error));
    EXPECT_FALSE(facts.loaded);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(load_policy_facts(work.file("policy.33"), work.file("no-seinfo"), catalogue::WorkFolder(work.path()), facts,
                                   error));
}

TEST(PolicyFacts, AttributesOfTheEnabledModulesOfTheStore)
{
    TempDir store;
    namespace fs = std::filesystem;
    for (const char* m : {"100/base", "400/mine", "100/gone", "disabled"})
        fs::create_directories(store.file(m));
    write_file(store.file("100/base/cil"), "(typeattribute domain)\n(typeattributeset domain (a_t))\n(type a_t)\n");
    write_file(store.file("400/mine/cil"), "(typeattribute mine_attr)(typeattribute other_attr)\n");
    write_file(store.file("100/gone/cil"), "(typeattribute gone_attr)\n");
    write_file(store.file("disabled/gone"), "");
    std::string error;
    // The base module compressed, as the store keeps it by default.
    ASSERT_EQ(catalogue::run_program({"bzip2", store.file("100/base/cil")}, catalogue::WorkFolder(store.path()), "bz.out",
                                     "bz.err", error), 0);
    fs::rename(store.file("100/base/cil.bz2"), store.file("100/base/cil"));

    TempDir work;
    std::set<std::string> attributes;
    ASSERT_TRUE(read_store_attributes(store.path(), "bzip2", catalogue::WorkFolder(work.path()), attributes, error)) << error;
    EXPECT_EQ(attributes, (std::set<std::string>{"domain", "mine_attr", "other_attr"}));

    EXPECT_FALSE(read_store_attributes(work.path(), "bzip2", catalogue::WorkFolder(work.path()), attributes, error));
    TempDir etc, root;
    write_file(etc.file("config"), "SELINUXTYPE=mine\n");
    EXPECT_EQ(installed_store(etc.path(), root.path()), "");
    fs::create_directories(root.file("mine/active/modules"));
    EXPECT_EQ(installed_store(etc.path(), root.path()), root.file("mine/active/modules"));
    // The type is read as for the binary policy: none named, no store.
    write_file(etc.file("config"), "SELINUX=disabled\n");
    fs::create_directories(root.file("default/active/modules"));
    EXPECT_EQ(installed_store(etc.path(), root.path()), "");
}

TEST(PolicyFacts, AToolWhoseOutputCannotBeReadBackIsAnError)
{
    // The tool ends well, but what it wrote is gone: no counts of nothing.
    TempDir work;
    const std::string gone = work.file("output-gone");
    testsupport::write_script(gone, "rm -f \"$(readlink /proc/$$/fd/1)\"\n");
    std::map<std::string, AttributeRules> rules;
    std::string error;
    EXPECT_FALSE(load_attribute_rules(work.file("policy.33"), gone, gone, catalogue::WorkFolder(work.path()), {"domain"}, rules,
                                      error));
    EXPECT_EQ(error, "cannot read " + work.file("output-gone.out"));

    TempDir store;
    std::filesystem::create_directories(store.file("100/base"));
    write_file(store.file("100/base/cil"), "(typeattribute domain)\n");
    std::set<std::string> attributes;
    EXPECT_FALSE(read_store_attributes(store.path(), gone, catalogue::WorkFolder(work.path()), attributes, error));
    EXPECT_EQ(error, "cannot read " + work.file("store.cil"));
}

TEST(PolicyFacts, BooleanStatesComeFromTheKernelWhenSELinuxIsEnabled)
{
    PolicyFacts facts;
    facts.booleans = {{"demo_write_etc", false}, {"other", true}};
    TempDir fs_dir;
    BooleanStates states = read_boolean_states(facts, fs_dir.path());
    EXPECT_FALSE(states.current);
    EXPECT_FALSE(states.state("demo_write_etc"));
    EXPECT_TRUE(states.state("other"));
    bool known = true;
    EXPECT_FALSE(states.state("unknown", &known));
    EXPECT_FALSE(known);

    std::filesystem::create_directories(fs_dir.file("booleans"));
    write_file(fs_dir.file("enforce"), "1");
    write_file(fs_dir.file("booleans/demo_write_etc"), "1 0");
    states = read_boolean_states(facts, fs_dir.path());
    EXPECT_TRUE(states.current);
    EXPECT_TRUE(states.state("demo_write_etc"));
    EXPECT_TRUE(states.state("other"));  // not in the kernel's list: the default
}

TEST(Dangers, TableRowsMatchGrants)
{
    PolicyFacts facts;
    facts.loaded = true;
    facts.types = {"etc_t", "shadow_t", "unconfined_t", "demo_t"};
    facts.attributes = {{"file_type", {"etc_t", "shadow_t"}}, {"unconfined_domain_type", {"unconfined_t"}},
                        {"empty_attr", {}}};
    const DangerMatcher matcher(facts);
    struct Case {
        const char *objclass, *perm, *target;
        const char* category;  // "" = not flagged
        const char* via;
    };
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
        {"file", "write", "empty_attr", "", ""},
        {"file", "write", "selinux_config_t", "policy files", ""},
        {"blk_file", "write", "fixed_disk_device_t", "raw device", ""},
        {"blk_file", "read", "fixed_disk_device_t", "", ""},
        {"chr_file", "append", "memory_device_t", "raw device", ""},
    };
    for (const Case& c : cases) {
        const auto flag = matcher.match(c.objclass, c.perm, c.target, facts.types_of(c.target));
        EXPECT_EQ(flag ? flag->danger->category : "", std::string(c.category)) << c.objclass << " " << c.perm << " " << c.target;
        if (flag && *c.via) {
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
    const std::size_t to = page.find("\n.SH ", from + 1);
    // Source lines end anywhere: compare with line ends as blanks.
    std::string section = page.substr(from, to - from);
    std::replace(section.begin(), section.end(), '\n', ' ');
    for (const Danger& d : dangers()) {
        EXPECT_NE(section.find(d.category), std::string::npos) << d.category;
        EXPECT_NE(section.find(d.why), std::string::npos) << d.why;
        for (const char* column : {d.perms, d.targets, d.classes})
            for (const std::string& word : words(column))
                EXPECT_NE(section.find(word), std::string::npos) << word << " (" << d.why << ")";
    }
}
