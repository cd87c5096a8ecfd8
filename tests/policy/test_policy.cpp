// What a binary policy holds, read through libsepol: the fixture policy of
// fixtures/policy.conf, whose facts are known by hand.
#include "policy/access.h"
#include "policy/policy.h"

#include "tests/common/test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

using testsupport::TempDir;

// Returns null after recording a failure when the policy cannot be read, so each test asserts on
// the pointer before using it. EXPECT is needed here because the function returns a value.
std::unique_ptr<policy::Policy> fixture()
{
    std::string error;
    auto p = policy::Policy::read(QUORLIN_FIXTURE_POLICY, error);
    EXPECT_TRUE(p) << error;
    return p;
}

// Accepts aliases and attributes as well as types. An unknown name fails the test but goes on as
// 0, which no type has, instead of reading an empty optional.
policy::TypeId id(const policy::Policy& p, const char* name)
{
    const auto v = p.type_id(name);
    EXPECT_TRUE(v) << name;
    return v.value_or(0);
}

// Turns a set of type values into sorted names, so the expected lists do not depend on the values
// the policy compiler gave out.
std::vector<std::string> names(const policy::Policy& p, const policy::TypeSet& set)
{
    std::vector<std::string> out;
    set.for_each([&](policy::TypeId t) { out.emplace_back(p.type_name(t)); });
    std::sort(out.begin(), out.end());
    return out;
}

using Names = std::vector<std::string>;

TEST(Policy, HoldsTypesAliasesAndAttributes)
{
    const auto p = fixture();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path(), QUORLIN_FIXTURE_POLICY);
    // Types, an alias and attributes share one name space, so has_type accepts all of them.
    for (const char* name : {"sshd_t", "ssh_t", "config_t", "etc_t", "domain", "file_type"})
        EXPECT_TRUE(p->has_type(name)) << name;
    // The refused names include a prefix of a real type, a role and a class, so neither a partial
    // match nor a look into the wrong symbol table would pass.
    for (const char* name : {"nsplugin_t", "", "sshd", "system_r", "file"})
        EXPECT_FALSE(p->has_type(name)) << name;

    // An alias stands for its type's value; the type keeps its own name.
    EXPECT_EQ(id(*p, "ssh_t"), id(*p, "sshd_t"));
    EXPECT_STREQ(p->type_name(id(*p, "conf_t")), "etc_t");
    // Both aliases of etc_t are returned, in name order, and without the type's own name.
    EXPECT_EQ(p->aliases(id(*p, "etc_t")), (Names{"conf_t", "config_t"}));
    EXPECT_TRUE(p->aliases(id(*p, "var_t")).empty());
    EXPECT_FALSE(p->type_id("nsplugin_t"));
    EXPECT_FALSE(p->type_id(""));

    // The 8 types are the 3 members of domain and the 5 of file_type. Together with 4 attributes
    // they use the values 1 to 12; the aliases take no value of their own.
    EXPECT_EQ(p->types().size(), 8u);
    EXPECT_EQ(p->attributes().size(), 4u);
    EXPECT_EQ(p->type_values(), 12u);
    EXPECT_TRUE(p->is_attribute(id(*p, "file_type")));
    EXPECT_FALSE(p->is_attribute(id(*p, "etc_t")));
    // Values start at 1 and end at 12 here, so 0 and 999 lie outside on either side. Lookups by
    // such a value give false, an empty name or an empty set and do not fail.
    EXPECT_FALSE(p->is_attribute(0));
    EXPECT_STREQ(p->type_name(0), "");
    EXPECT_STREQ(p->type_name(999), "");

    EXPECT_EQ(names(*p, p->members(id(*p, "domain"))), (Names{"kernel_t", "passwd_t", "sshd_t"}));
    EXPECT_EQ(names(*p, p->members(id(*p, "file_type"))),
              (Names{"etc_t", "shadow_t", "sshd_exec_t", "tmp_t", "var_t"}));
    EXPECT_EQ(names(*p, p->members(id(*p, "ssh_t"))), (Names{"sshd_t"}));  // a type: itself
    EXPECT_TRUE(p->members(999).empty());
    // The reverse direction of members(). The type itself is in the list along with its
    // attributes, just as members() of a type holds that type.
    Names of;
    for (policy::TypeId a : p->attributes_of(id(*p, "kernel_t")))
        of.emplace_back(p->type_name(a));
    std::sort(of.begin(), of.end());
    EXPECT_EQ(of, (Names{"domain", "kernel_t", "trusted"}));
}

// A class can take over a common set of permissions and add its own. The cases check that both are
// found, and that one class's own permissions do not leak into another that shares the common set.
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
    for (const Case& c : cases) {
        EXPECT_EQ(p->has_permission(c.objclass, c.perm), c.held) << c.objclass << " " << c.perm;
        const auto objclass = p->class_id(c.objclass);
        // Asks the same question through the class value. For an unknown class the left side is
        // false, so the empty optional is not dereferenced.
        EXPECT_EQ(objclass && p->permission(*objclass, c.perm), c.held) << c.objclass << " " << c.perm;
    }
    EXPECT_TRUE(p->has_class("capability"));
    EXPECT_FALSE(p->has_class("socket"));
    EXPECT_FALSE(p->class_id("socket"));
    // The four classes are file, dir, process and capability.
    EXPECT_EQ(p->class_count(), 4u);

    const policy::ClassId file = *p->class_id("file");
    EXPECT_STREQ(p->class_name(file), "file");
    // The list is sorted by name and mixes the common permissions with the class's own, so it says
    // nothing about bit positions.
    EXPECT_EQ(p->permissions(file), (Names{"entrypoint", "execute", "getattr", "open", "read", "write"}));
    EXPECT_EQ(p->permissions(*p->class_id("process")), (Names{"signal", "transition"}));
    // Bits follow libsepol's values: the common's first, then the class's own.
    const policy::Permissions read = *p->permission(file, "read"), execute = *p->permission(file, "execute");
    EXPECT_EQ(read, 1u);
    // Four common permissions take bits 0 to 3, so the first of the class's own gets bit 4, which
    // is the mask 16.
    EXPECT_EQ(execute, 1u << 4);
    // permission_name takes the position of a bit and not a mask: 4 here stands for the mask 1u <<
    // 4 above.
    EXPECT_EQ(p->permission_name(file, 4), "execute");
    EXPECT_EQ(p->permission_name(file, 31), "");
    // Bit 30 belongs to no permission of file and is left out without an error. The names come out
    // sorted, with execute before read although its bit is higher.
    EXPECT_EQ(p->permission_names(file, read | execute | (1u << 30)), (Names{"execute", "read"}));
    // Class values start at 1, so 0 stands for no class.
    EXPECT_TRUE(p->permissions(0).empty());
}

TEST(Policy, HoldsRolesAndBooleans)
{
    const auto p = fixture();
    ASSERT_TRUE(p);
    for (const char* role : {"system_r", "object_r", "staff_r"})
        EXPECT_TRUE(p->has_role(role)) << role;
    EXPECT_FALSE(p->has_role("sysadm_r"));
    EXPECT_EQ(p->roles(), (Names{"object_r", "staff_r", "system_r"}));

    ASSERT_EQ(p->booleans().size(), 2u);
    // Positions are looked up by name, because the order of the booleans in the policy is not
    // something the test fixes.
    const std::size_t x = *p->boolean_index("allow_x"), y = *p->boolean_index("allow_y");
    EXPECT_EQ(p->booleans()[x].name, "allow_x");
    EXPECT_FALSE(p->booleans()[x].default_state);
    EXPECT_TRUE(p->booleans()[y].default_state);
    EXPECT_FALSE(p->boolean_index("allow_z"));
    // A list of states holds one entry per boolean, at the position boolean_index gives. The
    // expected defaults are therefore set by index and not written as a literal list.
    policy::BooleanStates defaults(2);
    defaults[x] = false;
    defaults[y] = true;
    EXPECT_EQ(p->default_booleans(), defaults);
}

// allow(S, T, C, P) as the kernel decides it, for a table of cases.
class Access : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests of this fixture
    // can use policy_ without checking it again.
    void SetUp() override
    {
        policy_ = fixture();
        ASSERT_TRUE(policy_);
    }
    // Starts from the defaults and overwrites both booleans by position, so the result has the
    // full length access() can work with.
    policy::BooleanStates states(bool x, bool y) const
    {
        policy::BooleanStates s = policy_->default_booleans();
        s[*policy_->boolean_index("allow_x")] = x;
        s[*policy_->boolean_index("allow_y")] = y;
        return s;
    }
    // allowed() returns all permissions at once as a mask, and the bit of perm picks out the one
    // asked for. The class and permission must exist in the policy, since their optionals are
    // dereferenced directly; an unknown type name is reported by id().
    bool allows(const policy::AccessTable& table, const char* s, const char* t, const char* c, const char* perm) const
    {
        const policy::ClassId objclass = *policy_->class_id(c);
        return (table.allowed(id(*policy_, s), id(*policy_, t), objclass) & *policy_->permission(objclass, perm)) != 0;
    }
    std::unique_ptr<policy::Policy> policy_;
};

// Rules are written on attributes, while the questions name single types. The answers must join
// the rules that apply through the source, the target or both.
TEST_F(Access, AttributesOfSourceAndTargetAreExpanded)
{
    const auto table = policy_->access(policy_->default_booleans());
    struct Case {
        const char *s, *t, *c, *perm;
        bool allowed;
    } const cases[] = {
        {"sshd_t", "etc_t", "file", "read", true},       // domain file_type:file
        {"ssh_t", "conf_t", "file", "getattr", true},    // through aliases
        {"kernel_t", "shadow_t", "file", "read", true},
        {"sshd_t", "etc_t", "file", "open", false},
        {"sshd_t", "var_t", "dir", "search", true},
        {"passwd_t", "var_t", "dir", "search", false},
        {"sshd_t", "sshd_exec_t", "file", "entrypoint", true},  // domain exec_type:file
        {"sshd_t", "var_t", "file", "execute", false},
        {"kernel_t", "sshd_t", "process", "signal", true},  // trusted domain:process
        {"sshd_t", "kernel_t", "process", "signal", false},
        {"kernel_t", "kernel_t", "capability", "chown", true},  // self
        {"sshd_t", "sshd_t", "capability", "chown", false},
        // Conditional rules at the defaults (allow_x off, allow_y on).
        {"sshd_t", "etc_t", "file", "write", false},
        {"sshd_t", "tmp_t", "file", "write", true},  // the else part
        {"passwd_t", "shadow_t", "file", "write", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allows(*table, c.s, c.t, c.c, c.perm), c.allowed) << c.s << " " << c.t << ":" << c.c << " " << c.perm;
    // Asked out of order, the answers stay the same.
    for (auto it = std::rbegin(cases); it != std::rend(cases); ++it)
        EXPECT_EQ(allows(*table, it->s, it->t, it->c, it->perm), it->allowed) << it->s << " " << it->t;
    // Every conditional block could be evaluated. Without this check, a block left out as
    // unreadable could look like a rule that is just not in force.
    EXPECT_EQ(table->unreadable_conditionals(), 0u);
}

// All four combinations of the two booleans are tried. Writing to etc_t follows allow_x, writing
// to tmp_t its opposite, and writing to shadow_t needs allow_y on with allow_x off.
TEST_F(Access, ConditionalRulesFollowTheStates)
{
    struct Case {
        bool x, y;
        bool etc_write, tmp_write, shadow_write;
    } const cases[] = {
        {false, false, false, true, false},
        {true, false, true, false, false},
        {true, true, true, false, false},
        {false, true, false, true, true},
    };
    for (const Case& c : cases) {
        // The states are fixed when a table is made, so each combination needs a new one from the
        // same policy.
        const auto table = policy_->access(states(c.x, c.y));
        EXPECT_EQ(allows(*table, "sshd_t", "etc_t", "file", "write"), c.etc_write) << c.x << c.y;
        EXPECT_EQ(allows(*table, "sshd_t", "tmp_t", "file", "write"), c.tmp_write) << c.x << c.y;
        EXPECT_EQ(allows(*table, "passwd_t", "shadow_t", "file", "write"), c.shadow_write) << c.x << c.y;
        // The read comes from an unconditional rule and must hold in all four rows.
        EXPECT_TRUE(allows(*table, "passwd_t", "shadow_t", "file", "read"));
    }
    // Fewer states than booleans: the rest at their defaults (allow_y on).
    const auto table = policy_->access({});
    EXPECT_TRUE(allows(*table, "passwd_t", "shadow_t", "file", "write"));
}

TEST_F(Access, RulesThatNameAnAttribute)
{
    const auto table = policy_->access(policy_->default_booleans());
    // Gives each rule as "source target:class permissions", sorted, so the order in which the
    // table keeps its rules does not matter.
    const auto texts = [&](std::span<const policy::AccessTable::Rule> rules) {
        Names out;
        for (const auto& r : rules) {
            std::string perms;
            for (const std::string& n : policy_->permission_names(r.objclass, r.perms))
                perms += " " + n;
            out.push_back(std::string(policy_->type_name(r.source)) + " " + policy_->type_name(r.target) + ":" +
                          policy_->class_name(r.objclass) + perms);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Rules are found under the name they were written with. Asking for domain returns its two
    // rules with the attributes still in them, where allowed() would have answered for the
    // members.
    EXPECT_EQ(texts(table->rules_from(id(*policy_, "domain"))),
              (Names{"domain exec_type:file entrypoint execute", "domain file_type:file getattr read"}));
    EXPECT_EQ(texts(table->rules_to(id(*policy_, "domain"))), (Names{"trusted domain:process signal"}));
    EXPECT_EQ(texts(table->rules_to(id(*policy_, "file_type"))), (Names{"domain file_type:file getattr read"}));
    // A conditional rule in force is there as the table holds it.
    EXPECT_EQ(texts(table->rules_from(id(*policy_, "passwd_t"))), (Names{"passwd_t shadow_t:file write"}));
    EXPECT_TRUE(table->rules_from(id(*policy_, "trusted")).size() == 1);
    EXPECT_TRUE(table->rules_to(id(*policy_, "trusted")).empty());
    // A value beyond the policy's range gives an empty list, just as members() gives an empty set.
    EXPECT_TRUE(table->rules_from(999).empty());
}

TEST_F(Access, TypeRulesAndNameTransitions)
{
    const auto table = policy_->access(policy_->default_booleans());
    // A missing rule is shown as "-", so one comparison covers both outcomes and a failure message
    // shows what was found. The return type is spelled out because the two branches give a
    // character pointer, not a string.
    const auto rule = [&](policy::TypeRuleKind kind, const char* s, const char* t, const char* c) -> std::string {
        const auto result = table->type_rule(kind, id(*policy_, s), id(*policy_, t), *policy_->class_id(c));
        return result ? policy_->type_name(*result) : "-";
    };
    using K = policy::TypeRuleKind;
    EXPECT_EQ(rule(K::Transition, "kernel_t", "sshd_exec_t", "process"), "sshd_t");
    EXPECT_EQ(rule(K::Transition, "sshd_t", "sshd_exec_t", "process"), "-");
    // The same source, target and class under two kinds: the change rule is found, and the
    // transition lookup on the next line must not return it.
    EXPECT_EQ(rule(K::Change, "sshd_t", "tmp_t", "file"), "var_t");
    EXPECT_EQ(rule(K::Transition, "sshd_t", "tmp_t", "file"), "-");  // another kind
    // A member rule of an attribute: the policy holds it for each member.
    for (const char* domain : {"kernel_t", "sshd_t", "passwd_t"})
        EXPECT_EQ(rule(K::Member, domain, "tmp_t", "dir"), "var_t") << domain;
    // A conditional type rule, in force at the defaults and not with both off.
    EXPECT_EQ(rule(K::Transition, "passwd_t", "tmp_t", "file"), "etc_t");
    const auto off = policy_->access(states(false, false));
    // Only the states differ from the lookup before, so the missing result shows that type rules
    // are filtered by the booleans just as allow rules are.
    EXPECT_FALSE(off->type_rule(K::Transition, id(*policy_, "passwd_t"), id(*policy_, "tmp_t"), *policy_->class_id("file")));

    const policy::ClassId file = *policy_->class_id("file");
    // Name transitions have their own lookup, with the target fixed to var_t and the class to
    // file. The object name has to match in full, and an empty one matches no rule.
    const auto named = [&](const char* s, const char* name) -> std::string {
        const auto r = table->name_transition(id(*policy_, s), id(*policy_, "var_t"), file, name);
        return r ? policy_->type_name(*r) : "-";
    };
    EXPECT_EQ(named("sshd_t", "sshd.pid"), "tmp_t");
    EXPECT_EQ(named("passwd_t", "passwd.lock"), "tmp_t");
    // The name exists in the policy, but for sshd_t: source and name must fit together.
    EXPECT_EQ(named("passwd_t", "sshd.pid"), "-");
    EXPECT_EQ(named("sshd_t", "other"), "-");
    EXPECT_EQ(named("sshd_t", ""), "-");

    // The whole list: table, conditional and name transitions.
    Names all;
    // type_rules() belongs to the policy and not to a table, so it also lists rules that the
    // current states switch off; the suffix " if" marks the conditional ones.
    for (const policy::TypeRule& r : policy_->type_rules())
        all.push_back(std::to_string(static_cast<int>(r.kind)) + " " + policy_->type_name(r.source) + " " +
                      policy_->type_name(r.target) + ":" + policy_->class_name(r.objclass) + " " +
                      policy_->type_name(r.result) + (r.name.empty() ? "" : " " + r.name) +
                      (r.conditional ? " if" : ""));
    std::sort(all.begin(), all.end());
    // The number in front is the kind: 0 transition, 1 change, 2 member. Name transitions count as
    // kind 0 and end with the object name. The member rule written on domain appears three times,
    // once for each type in it.
    EXPECT_EQ(all, (Names{"0 kernel_t sshd_exec_t:process sshd_t", "0 passwd_t tmp_t:file etc_t if",
                          "0 passwd_t var_t:file tmp_t passwd.lock", "0 sshd_t var_t:file tmp_t sshd.pid",
                          "1 sshd_t tmp_t:file var_t", "2 kernel_t tmp_t:dir var_t", "2 passwd_t tmp_t:dir var_t",
                          "2 sshd_t tmp_t:dir var_t"}));
}

// Counts the constraints whose expression names the type or attribute itself, with plain and MLS
// constraints added together.
TEST(Policy, CountsTheConstraintsThatNameAType)
{
    const auto p = fixture();
    ASSERT_TRUE(p);
    // constrain process transition, mlsconstrain file { read write }: trusted;
    // constrain file write: domain and shadow_t.
    EXPECT_EQ(p->constraints_naming(id(*p, "trusted")), 2u);
    // Membership does not count in either direction: kernel_t is in domain and trusted and still
    // gets 0, and domain is not credited with the constraints on trusted.
    EXPECT_EQ(p->constraints_naming(id(*p, "domain")), 1u);
    EXPECT_EQ(p->constraints_naming(id(*p, "shadow_t")), 1u);
    EXPECT_EQ(p->constraints_naming(id(*p, "file_type")), 0u);
    EXPECT_EQ(p->constraints_naming(id(*p, "kernel_t")), 0u);  // only through trusted
    EXPECT_EQ(p->constraints_naming(0), 0u);
}

// Checks that the libsepol database behind the policy can be reached from outside; what it holds
// is covered by the tests above.
TEST(Policy, KeepsItsDatabaseReachable)
{
    const auto p = fixture();
    ASSERT_TRUE(p);
    EXPECT_NE(p->database(), nullptr);
}

TEST(Policy, RefusesWhatIsNoPolicy)
{
    TempDir dir;
    testsupport::write_file(dir.file("text"), "not a policy\n");
    // Opening a FIFO for reading normally blocks until a writer opens the other end. No writer
    // exists here, so a read that did not first rule out such a file would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // Each reason is a part of the message and not the whole of it, so the wording around it can
    // change. For the absent file, the word looked for is also its name, so a message that quotes
    // the path fits.
    struct Case {
        std::string path, reason;
    } const cases[] = {
        {dir.file("missing"), "missing"},
        {dir.file("text"), "not a binary policy"},
        {dir.path(), "not a regular file"},
        {dir.file("fifo"), "not a regular file"},  // never waits for a writer
    };
    for (const Case& c : cases) {
        // A new string for each case, so a message left by an earlier one cannot satisfy the
        // check.
        std::string error;
        // A refused file must give both signs: a null pointer and a message that states the
        // reason.
        EXPECT_FALSE(policy::Policy::read(c.path, error)) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
    }
}

}  // namespace
