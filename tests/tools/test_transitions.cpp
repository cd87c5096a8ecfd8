// Type rules that cannot stand together: with the installed policy's, and
// between the interfaces of one catalogue.
#include "tools/catalogue/transitions.h"

#include "policy/policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using catalogue::Transition;
using catalogue::TypeSets;

namespace {

// The tests build type rules by hand, or read them from a binary policy, and compare what the
// catalogue code concludes with a literal answer. TypeSets knows which types an attribute stands
// for, and TypeRules joins such sets with the installed rules to tell whether a new rule clashes.
// clashing_interfaces asks the same among lists of rules, one list per interface. In a rule, $1 is
// a caller not yet known, so as a source it can meet any installed source.
Transition tt(const std::string& source, const std::string& target, const std::string& objclass,
              const std::string& result, const std::string& name = "")
{
    return Transition{"type_transition", source, target, objclass, result, name};
}

// exim_exec_t is in both attributes so that the two can stand for the same type. unknown_type is
// an attribute without a member list, which has to count as possibly any type.
TypeSets mta_sets()
{
    TypeSets sets;
    sets.add_attribute("mta_exec_type", {"exim_exec_t", "sendmail_exec_t"});
    sets.add_attribute("file_type", {"etc_t", "exim_exec_t", "tmp_t"});
    sets.add_unknown_attribute("unknown_type");
    return sets;
}

TEST(Transitions, ClashWithTheInstalledPolicy)
{
    const TypeSets sets = mta_sets();
    // udev_t and init_t have rules on the same udevadm_exec_t with different new types. A rule for
    // $1 that gives udevadm_t therefore agrees with the one of init_t and still clashes with that
    // of udev_t.
    const catalogue::TypeRules installed(
        {tt("crond_t", "anacron_exec_t", "process", "system_cronjob_t"), tt("udev_t", "udevadm_exec_t", "process", "udev_t"),
         tt("init_t", "udevadm_exec_t", "process", "udevadm_t"), tt("sysadm_t", "exim_exec_t", "process", "exim_t"),
         tt("xdm_t", "user_home_dir_t", "dir", "mplayer_home_t", ".mplayer"),
         Transition{"type_change", "sshd_t", "ptmx_t", "chr_file", "sshd_devpts_t", ""}},
        sets);
    struct Case {
        const char* name;
        Transition rule;
        // True when, for some caller, an installed rule of the same kind, class and file name,
        // whose source and target may be the same types, gives another new type.
        bool clash;
    };
    const Case cases[] = {
        // cron_system_entry(X,anacron_exec_t): the new type is the caller.
        {"fixed key, the caller as new type", tt("crond_t", "anacron_exec_t", "process", "$1"), true},
        {"fixed key, the same new type", tt("crond_t", "anacron_exec_t", "process", "system_cronjob_t"), false},
        {"fixed key, another new type", tt("crond_t", "anacron_exec_t", "process", "foo_t"), true},
        {"another class", tt("crond_t", "anacron_exec_t", "file", "foo_t"), false},
        // udev_domtrans_udevadm: for the caller udev_t it says udevadm_t.
        {"the caller as source", tt("$1", "udevadm_exec_t", "process", "udevadm_t"), true},
        {"the caller as source, no rule on the target", tt("$1", "foo_exec_t", "process", "foo_t"), false},
        {"an attribute target with a member the policy has",
         tt("$1", "mta_exec_type", "process", "system_mail_t"), true},
        {"an attribute target whose member's rule agrees", tt("$1", "mta_exec_type", "process", "exim_t"), false},
        {"an attribute whose members are unknown", tt("$1", "unknown_type", "process", "x_t"), true},
        {"a name transition does not meet an unnamed one", tt("$1", "udevadm_exec_t", "process", "x_t", "n"), false},
        {"the same name", tt("$1", "user_home_dir_t", "dir", "other_t", ".mplayer"), true},
        {"another name", tt("$1", "user_home_dir_t", "dir", "other_t", ".other"), false},
        {"another kind", tt("sshd_t", "ptmx_t", "chr_file", "x_t"), false},
        {"type_change", Transition{"type_change", "$1", "ptmx_t", "chr_file", "x_devpts_t", ""}, true},
        // A name built from the caller equals sshd_devpts_t only for the caller sshd.
        {"a new type built from the caller",
         Transition{"type_change", "$1_t", "ptmx_t", "chr_file", "$1_devpts_t", ""}, false},
        {"a source built from the caller", Transition{"type_change", "$1_t", "ptmx_t", "chr_file", "x_t", ""}, true},
    };
    // The rows on mta_exec_type show how an attribute is judged: its member exim_exec_t has an
    // installed rule for sysadm_t that gives exim_t, so system_mail_t clashes and exim_t does not.
    // The other member, sendmail_exec_t, has no rule and adds nothing.
    for (const Case& c : cases)
        EXPECT_EQ(installed.clash(c.rule), c.clash) << c.name;
}

TEST(Transitions, ClashesBetweenCatalogueInterfaces)
{
    const TypeSets sets = mta_sets();
    // dev_filetrans_dri, dev_filetrans_cardmgr (a class set, split), a
    // cron-like interface that clashes with itself for two callers, and
    // interfaces that go together.
    const std::vector<std::vector<Transition>> rules{
        {tt("$1", "device_t", "chr_file", "dri_device_t")},
        {tt("$1", "device_t", "chr_file", "cardmgr_dev_t"), tt("$1", "device_t", "blk_file", "cardmgr_dev_t")},
        {tt("crond_t", "bar_exec_t", "process", "$1")},
        {tt("$1", "foo_exec_t", "process", "foo_t"), tt("$1", "tmp_t", "file", "foo_tmp_t")},
        {tt("$1", "foo_exec_t", "process", "foo_t")},
        {},
        {tt("$1", "exim_exec_t", "process", "exim_t")},
        {tt("$1", "mta_exec_type", "process", "system_mail_t")},
        {tt("$1", "device_t", "chr_file", "dri_device_t", "dri")},
    };
    // One flag per interface, in the order of the lists. The first two give a chr_file on device_t
    // different types, and the third gives each caller its own type for the same key. The fourth
    // and fifth share an identical rule, and the sixth has none. The seventh and eighth meet on
    // exim_exec_t with exim_t against system_mail_t. The last has the file name dri, so it does
    // not meet the unnamed rules on device_t.
    EXPECT_EQ(catalogue::clashing_interfaces(rules, sets),
              (std::vector<bool>{true, true, true, false, false, false, true, true, false}));
}

TEST(Transitions, TypeSets)
{
    const TypeSets sets = mta_sets();
    EXPECT_TRUE(sets.may_equal("etc_t", "etc_t"));
    EXPECT_FALSE(sets.may_equal("etc_t", "tmp_t"));
    EXPECT_TRUE(sets.may_equal("mta_exec_type", "exim_exec_t"));
    // The question is symmetric: the attribute may stand on either side.
    EXPECT_TRUE(sets.may_equal("exim_exec_t", "mta_exec_type"));
    EXPECT_FALSE(sets.may_equal("mta_exec_type", "etc_t"));
    EXPECT_TRUE(sets.may_equal("mta_exec_type", "file_type"));  // exim_exec_t in both
    EXPECT_TRUE(sets.may_equal("unknown_type", "etc_t"));
}

TEST(Transitions, RulesThatAnAttributeBrings)
{
    TypeSets sets;
    sets.add_attribute("sepgsql_unconfined_type", {"unconfined_t", "sysadm_t"});
    // This attribute is known to have no types, unlike one added with add_unknown_attribute, whose
    // types are not known.
    sets.add_attribute("nobody_type", {});
    const catalogue::TypeRules installed(
        {tt("unconfined_t", "sepgsql_db_t", "db_schema", "sepgsql_schema_t"),
         tt("sysadm_t", "sepgsql_db_t", "db_schema", "sepgsql_schema_t"),
         tt("sysadm_t", "user_home_dir_t", "dir", "sysadm_home_t"),  // sysadm_t's own
         tt("init_t", "unconfined_t", "process", "x_t"), tt("init_t", "sysadm_t", "process", "x_t"),
         tt("user_t", "sepgsql_db_t", "db_schema", "unpriv_sepgsql_schema_t")},
        sets);
    // A rule counts as the attribute's only when both members, unconfined_t and sysadm_t, have it,
    // so the sysadm_home_t rule is left out. The member's name becomes $1 wherever it stood, as
    // the source in the first rule and as the target in the second, and the two copies become one.
    EXPECT_EQ(installed.attribute_rules("sepgsql_unconfined_type"),
              (std::vector<Transition>{tt("$1", "sepgsql_db_t", "db_schema", "sepgsql_schema_t"),
                                       tt("init_t", "$1", "process", "x_t")}));
    // Joining the attribute would clash for the caller user_t.
    EXPECT_TRUE(installed.clash(installed.attribute_rules("sepgsql_unconfined_type")[0]));
    EXPECT_TRUE(installed.attribute_rules("nobody_type").empty());
    // A name that is no attribute gives the same empty list as an attribute without types, so the
    // result does not tell the two apart.
    EXPECT_TRUE(installed.attribute_rules("not_an_attribute").empty());
}

// The first argument is the text $1 itself, which is how the caller stays open after the others
// are filled in by position.
TEST(Transitions, ArgumentsOfTheCall)
{
    // files_pid_filetrans(domain,pid_runtime_t,file): $2 and $3 are filled, $1 stays.
    EXPECT_EQ(catalogue::with_arguments(tt("$1", "var_run_t", "$3", "$2"), {"$1", "pid_runtime_t", "file"}),
              tt("$1", "var_run_t", "file", "pid_runtime_t"));
}

TEST(Transitions, TheTypeRulesAndAttributesOfABinaryPolicy)
{
    std::string error;
    const auto p = policy::Policy::read(QUORLIN_TOOLS_POLICY, error);
    ASSERT_TRUE(p) << error;
    std::vector<Transition> rules = catalogue::policy_type_rules(*p);
    // Sorting makes the comparison independent of the order in which the policy yields its rules.
    // The key leaves out kind, new type and name, which is enough while no two expected rules
    // share source, target and class.
    std::sort(rules.begin(), rules.end(), [](const Transition& a, const Transition& b) {
        return std::tie(a.source, a.target, a.objclass) < std::tie(b.source, b.target, b.objclass);
    });
    // The attribute's rule is held for each of its types.
    EXPECT_EQ(rules, (std::vector<Transition>{tt("crond_t", "anacron_exec_t", "process", "system_cronjob_t"),
                                              tt("sysadm_t", "exim_exec_t", "process", "exim_t"),
                                              tt("sysadm_t", "sepgsql_db_t", "db_schema", "sepgsql_schema_t"),
                                              tt("unconfined_t", "sepgsql_db_t", "db_schema", "sepgsql_schema_t"),
                                              tt("user_t", "sepgsql_db_t", "db_schema", "unpriv_sepgsql_schema_t")}));
    const TypeSets sets = catalogue::policy_type_sets(*p);
    // members returns a pointer that is null when there is no member list, so the test has to stop
    // here before the next line dereferences it.
    ASSERT_NE(sets.members("sepgsql_unconfined_type"), nullptr);
    EXPECT_EQ(*sets.members("sepgsql_unconfined_type"), (std::set<std::string>{"sysadm_t", "unconfined_t"}));
    ASSERT_NE(sets.members("mta_exec_type"), nullptr);
    EXPECT_EQ(*sets.members("mta_exec_type"), (std::set<std::string>{"exim_exec_t"}));
    // Being listed as a member must not turn a plain type into an attribute.
    EXPECT_FALSE(sets.is_attribute("exim_exec_t"));
}

}  // namespace
