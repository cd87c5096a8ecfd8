// Rules that name what the policy lacks, or words that m4 would replace,
// are set aside before the rule stages and listed at the end of the module.
#include "generator/intake/set_aside.h"

#include "policy/policy.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using generator::M4Words;
using generator::ParseResult;
using generator::RunOutcome;
using testsupport::avc;
using testsupport::write_file;

// The policy is read on the first call and then kept, so the tests that need it share one object.
// They pass its address to set_aside; a null pointer there means that no policy is checked.
const policy::Policy& fixture_policy()
{
    static const std::unique_ptr<policy::Policy> p = [] {
        std::string error;
        auto read = policy::Policy::read(QUORLIN_FIXTURE_POLICY, error);
        EXPECT_TRUE(read) << error;
        return read;
    }();
    return *p;
}

// Missing names are listed in a fixed order: source type, target type, class, permissions.
// Permissions are looked up within their class, so execute is fine for file and missing for dir.
TEST(SetAside, NamesWhatThePolicyLacksOfEachRule)
{
    struct Case {
        const char* rule;
        // This is also the exact text expected in the result, with the parts joined by a comma and
        // a blank, as in "type a_t, class socket".
        const char* missing;  // "" when the rule stays
    } const cases[] = {
        {"allow sshd_t var_t:file { read open }", ""},
        {"allow ssh_t config_t:file { read }", ""},            // aliases
        {"allow domain file_type:file { getattr }", ""},       // attributes
        {"allow sshd_t var_t:file { execute }", ""},           // the class's own permission
        {"allow nsplugin_t var_t:file { read }", "type nsplugin_t"},
        {"allow sshd_t portage_cache_t:dir { search }", "type portage_cache_t"},
        {"allow a_t b_t:file { read }", "type a_t, type b_t"},
        {"allow x_t x_t:file { read }", "type x_t"},           // named once
        {"allow sshd_t var_t:socket { read ioctl }", "class socket"},  // its permissions not named
        {"allow sshd_t var_t:file { read ioctl }", "permission file:ioctl"},
        {"allow sshd_t var_t:dir { execute search }", "permission dir:execute"},
        {"allow sshd_t var_t:file { ioctl  ioctl }", "permission file:ioctl"},
        {"allow a_t var_t:socket { read }", "type a_t, class socket"},
    };
    ParseResult rules;
    for (const Case& c : cases)
        rules.v2.emplace_back(c.rule);
    // The call changes its argument: rules that stay are left in v2, the others are moved to the
    // returned object together with the reason.
    const generator::SetAside aside = generator::set_aside(rules, &fixture_policy(), M4Words());

    // Both expected lists are built from the table in table order, so the comparison also fails if
    // set_aside reorders the rules.
    std::vector<std::string> kept, set;
    for (const Case& c : cases)
        (*c.missing ? set : kept).push_back(c.rule);
    EXPECT_EQ(rules.v2, kept);
    // The loop below indexes policy_rules, so a wrong size has to stop the test here.
    ASSERT_EQ(aside.policy_rules.size(), set.size());
    // Counts the rules set aside, not the cases. It moves on only past a case with a reason, which
    // keeps it in step with policy_rules.
    std::size_t i = 0;
    for (const Case& c : cases) {
        if (!*c.missing)
            continue;
        EXPECT_EQ(aside.policy_rules[i].rule, c.rule);
        EXPECT_EQ(aside.policy_rules[i].missing, c.missing) << c.rule;
        ++i;
    }
    EXPECT_TRUE(aside.m4_rules.empty());
    EXPECT_EQ(aside.policy_path, QUORLIN_FIXTURE_POLICY);
}

// Roles are filtered in their own list and reported by name alone, without a reason text. Losing
// sysadm_r and unconfined_r does not touch the rule in v2.
TEST(SetAside, RolesThePolicyLacks)
{
    ParseResult rules;
    rules.v2 = {"allow sshd_t var_t:file { read }"};
    rules.v_role = {"object_r", "sysadm_r", "system_r", "unconfined_r"};
    const generator::SetAside aside = generator::set_aside(rules, &fixture_policy(), M4Words());
    EXPECT_EQ(rules.v_role, (generator::List{"object_r", "system_r"}));
    EXPECT_EQ(aside.policy_roles, (generator::List{"sysadm_r", "unconfined_r"}));
    EXPECT_EQ(rules.v2.size(), 1u);
}

TEST(SetAside, M4WordsWithAndWithoutAPolicy)
{
    // The words stand in each place a rule can hold one: source type, permission, class, and in
    // the last rule target type and permission together. The third rule has none and is the one
    // that must survive both runs below.
    const generator::List v2 = {
        "allow dnl var_t:file { read }",
        "allow sshd_t var_t:file { getattr dnl }",
        "allow sshd_t var_t:file { read }",
        "allow sshd_t var_t:m4exit { read }",
        "allow x_t define:file { sysval }",
    };
    {
        ParseResult rules;
        rules.v2 = v2;
        // Without a policy just the m4 words are checked.
        const generator::SetAside aside = generator::set_aside(rules, nullptr, M4Words());
        EXPECT_EQ(rules.v2, (generator::List{"allow sshd_t var_t:file { read }"}));
        ASSERT_EQ(aside.m4_rules.size(), 4u);
        EXPECT_EQ(aside.m4_rules[0].missing, "m4 dnl");
        EXPECT_EQ(aside.m4_rules[1].missing, "m4 dnl");
        EXPECT_EQ(aside.m4_rules[2].missing, "m4 m4exit");
        // Both words are named in the order they stand in the rule. The fixture policy has no x_t
        // either, but that goes unmentioned because no policy was given.
        EXPECT_EQ(aside.m4_rules[3].missing, "m4 define, m4 sysval");
        EXPECT_TRUE(aside.policy_rules.empty());
    }
    {
        // With a policy, a rule that also names what it lacks goes into its
        // block, the m4 words named after the policy's missing names.
        ParseResult rules;
        rules.v2 = v2;
        const generator::SetAside aside = generator::set_aside(rules, &fixture_policy(), M4Words());
        EXPECT_EQ(rules.v2, (generator::List{"allow sshd_t var_t:file { read }"}));
        // The same four rules as above, now all in the policy's list, since each of them also
        // names something the policy lacks. A rule is filed in one list, never in both.
        ASSERT_EQ(aside.policy_rules.size(), 4u);
        EXPECT_EQ(aside.policy_rules[0].missing, "type dnl, m4 dnl");
        EXPECT_EQ(aside.policy_rules[1].missing, "permission file:dnl, m4 dnl");
        // The rule's read is not reported, because without the class there is nothing to look its
        // permissions up in.
        EXPECT_EQ(aside.policy_rules[2].missing, "class m4exit, m4 m4exit");
        EXPECT_EQ(aside.policy_rules[3].missing, "type x_t, type define, permission file:sysval, m4 define, m4 sysval");
        EXPECT_TRUE(aside.m4_rules.empty());
    }
}

// A macro name in a rule would be expanded when the module is built, just like a builtin, so the
// names defined in the interface folder join the word list.
TEST(SetAside, MacrosOfTheInterfaceFolderAreM4Words)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("include/support"));
    std::filesystem::create_directories(dir.file("include/apps"));
    // The name in define counts. The words in the macro's body, such as getattr, do not, and
    // neither does the name given to undefine.
    write_file(dir.file("include/support/obj_perm_sets.spt"),
               "define(`read_file_perms',`{ getattr open read }')\nundefine(`gone')\n");
    // Names defined by interface and template count as well. The define behind "##" is picked up
    // too, so a comment does not hide a name.
    write_file(dir.file("include/apps/foo.if"),
               "interface(`foo_read_config',`\n\tgen_require(`type foo_t;')\n')\n"
               "template(`foo_domain_template',`')\n## define(`in_a_comment_too')\n");
    // Neither an .if nor an .spt file, so its define must not be read.
    write_file(dir.file("include/apps/notes.txt"), "define(`not_read')\n");
    const M4Words m4 = M4Words::of_interface_folder(dir.file("include"));
    for (const char* word : {"read_file_perms", "foo_read_config", "foo_domain_template", "in_a_comment_too",
                             "dnl", "__file__", "esyscmd"})
        EXPECT_TRUE(m4.contains(word)) << word;
    // These words occur in the folder, but as an undefined name, inside macro bodies or in a file
    // of another kind. Taking read or getattr for macros would set aside ordinary rules.
    for (const char* word : {"not_read", "gone", "foo_t", "read", "getattr"})
        EXPECT_FALSE(m4.contains(word)) << word;
    // Without the folder: the builtins alone.
    const M4Words none = M4Words::of_interface_folder(dir.file("missing"));
    EXPECT_TRUE(none.contains("m4wrap"));
    EXPECT_FALSE(none.contains("read_file_perms"));
}

TEST(SetAside, TheBlocksAtTheEndOfTheModule)
{
    generator::SetAside aside;
    // A line break in the path would end the comment line, and the rest of the path would stand in
    // the module as policy text. It has to come out as the four characters \x0a.
    aside.policy_path = "/etc/selinux/de\nfault/policy.33";
    aside.policy_rules = {{"allow a_t var_t:file { read }", "type a_t"}, {"allow b_t c_t:file { " + std::string(4100, 'x') + " }", "type b_t"}};
    aside.policy_roles = {"sysadm_r"};
    aside.m4_rules = {{"allow d_t var_t:file { dnl }", "m4 dnl"}};
    // A line is cut after 4000 characters and marked with " ...". The text before the x's takes 23
    // characters, so 3977 of the 4100 x's remain and the closing brace and the reason are lost.
    const std::string long_line = "# allow b_t c_t:file { " + std::string(4100, 'x') + " };\t(type b_t)";
    // Each block starts with an empty line. Missing roles come after the rules in the policy's
    // block, and the m4 block is last.
    EXPECT_EQ(generator::set_aside_text(aside),
              "\n"
              "# Set aside: /etc/selinux/de\\x0afault/policy.33 lacks what these denials name, so no module can "
              "allow them.\n"
              "# allow a_t var_t:file { read };\t(type a_t)\n" +
                  long_line.substr(0, 4000) + " ...\n" +
                  "# role sysadm_r;\n"
                  "\n"
                  "# Set aside: these denials name words that m4 would replace when the module is built, so no "
                  "module can allow them.\n"
                  "# allow d_t var_t:file { dnl };\t(m4 dnl)\n");
    // With nothing set aside there is no text at all, not even a heading, so appending it leaves
    // the module as it was.
    EXPECT_EQ(generator::set_aside_text(generator::SetAside{}), "");
    // Control characters, DEL and bytes above ASCII are written as \x and two lower-case hex
    // digits, while plain letters stay.
    EXPECT_EQ(generator::printable_path("a\x7f\x01\xffz"), "a\\x7f\\x01\\xffz");
}

// A run with the fixture policy: the module is what the stages make of the
// other rules, and the block follows it.
TEST(SetAside, RunsWriteTheModuleOfWhatIsLeftAndTheBlock)
{
    const std::string kept = avc("1700000000.100:1", "read", "system_u:system_r:sshd_t:s0",
                                 "system_u:object_r:var_t:s0", "file");
    const std::string lacking = avc("1700000000.200:2", "search", "system_u:system_r:sshd_t:s0",
                                    "system_u:object_r:portage_cache_t:s0", "dir");
    // This denial lacks two things at once, the type nsplugin_t and the role sysadm_r. The first
    // is counted among the rules and the second among the roles in the message below.
    const std::string other_role = avc("1700000000.300:3", "read", "staff_u:sysadm_r:nsplugin_t:s0",
                                       "system_u:object_r:var_t:s0", "file");

    // The baseline is a run on the one denial that the policy can express. The second run must
    // give exactly this module plus the block, so the rules set aside leave no trace in the other
    // stages.
    testsupport::RunDir plain("");
    ASSERT_EQ(plain.run_on(kept + "\n"), RunOutcome::Module);

    testsupport::RunDir d("");
    d.options.policy = {generator::PolicyChoice::Mode::File, QUORLIN_FIXTURE_POLICY};
    ASSERT_EQ(d.run_on(kept + "\n" + lacking + "\n" + other_role + "\n"), RunOutcome::Module);
    // The rules are listed in rule order, not in log order: nsplugin_t comes before sshd_t
    // although its denial is the last one in the log.
    EXPECT_EQ(d.module(), plain.module() +
                              "\n# Set aside: " QUORLIN_FIXTURE_POLICY
                              " lacks what these denials name, so no module can allow them.\n"
                              "# allow nsplugin_t var_t:file { read };\t(type nsplugin_t)\n"
                              "# allow sshd_t portage_cache_t:dir { search };\t(type portage_cache_t)\n"
                              "# role sysadm_r;\n");
    EXPECT_EQ(d.last.messages, (std::vector<std::string>{"set aside 2 rules and 1 roles that " QUORLIN_FIXTURE_POLICY
                                                         " lacks (listed at the end of the module)"}));

    // Nothing left: the third exit's message, then the block.
    testsupport::RunDir none("");
    none.options.policy = d.options.policy;
    // The only rule is set aside, which leaves the later stages as empty as a log without denials
    // would.
    ASSERT_EQ(none.run_on(lacking + "\n"), RunOutcome::Perfect);
    EXPECT_EQ(none.module(), testsupport::kPerfectModule +
                                 "\n# Set aside: " QUORLIN_FIXTURE_POLICY
                                 " lacks what these denials name, so no module can allow them.\n"
                                 "# allow sshd_t portage_cache_t:dir { search };\t(type portage_cache_t)\n");
}

TEST(SetAside, APolicyThatCannotBeReadSetsNothingAside)
{
    const std::string lacking = avc("1700000000.200:2", "search", "system_u:system_r:sshd_t:s0",
                                    "system_u:object_r:portage_cache_t:s0", "dir");
    testsupport::RunDir d("");
    d.options.policy = {generator::PolicyChoice::Mode::File, d.dir.file("no-policy")};
    ASSERT_EQ(d.run_on(lacking + "\n"), RunOutcome::Module);
    // The line breaks around the rule matter: a rule listed in a block would start with "# " and
    // not be found by this search.
    EXPECT_NE(d.module().find("\nallow sshd_t portage_cache_t:dir { search };\n"), std::string::npos);
    EXPECT_EQ(d.module().find("# Set aside"), std::string::npos);
    EXPECT_EQ(d.last.messages, (std::vector<std::string>{"cannot read the policy " + d.dir.file("no-policy") +
                                                         " (missing): nothing is set aside"}));

    // The installed policy of a folder that has none: no check, no word.
    testsupport::RunDir e("");
    // Unlike a policy file that was asked for by name, an installed policy that is not there is no
    // error, so the run stays silent and keeps the rule.
    e.options.policy = {generator::PolicyChoice::Mode::Installed, "", e.dir.file("selinux")};
    ASSERT_EQ(e.run_on(lacking + "\n"), RunOutcome::Module);
    EXPECT_TRUE(e.last.messages.empty());
}

TEST(SetAside, DenialLinesWithoutARuleEndTheRunAsALogWithoutDenials)
{
    // No contexts, an AppArmor record, a record cut over two lines.
    const std::string log =
        "type=AVC msg=audit(1700000000.100:1): avc:  denied  { read } for pid=1 comm=\"x\"\n"
        "type=AVC msg=audit(1700000000.200:2): apparmor=\"DENIED\" operation=\"open\" profile=\"/usr/bin/x\" "
        "denied_mask=\"r\"\n"
        "type=AVC msg=audit(1700000000.300:3): avc:  denied  { write } for pid=2 comm=\"y\" scontext=system_u:"
        "system_r:\n";
    testsupport::RunDir d("");
    ASSERT_EQ(d.run_on(log), RunOutcome::Perfect);
    // No block follows, because these lines never became rules that could be set aside. The
    // message is what tells the user that the log did hold denials, one counted per line.
    EXPECT_EQ(d.module(), testsupport::kPerfectModule);
    EXPECT_EQ(d.last.messages, (std::vector<std::string>{"3 denial lines give no rule (their scontext, tcontext, "
                                                         "tclass or permissions are not policy names)"}));
}

}  // namespace
