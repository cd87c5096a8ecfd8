// The policy library against setools (python3-setools, policy_facts.py) as
// an independent reading of the same binary policy: names, aliases,
// attribute members, classes and permissions, roles, booleans, the allow
// rules in force, every type rule, the constraints that name a type, and
// what the policy allows for a spread of sources and classes. On the
// fixture policy and on the installed one.
#include "policy/access.h"
#include "policy/installed.h"
#include "policy/policy.h"

#include "tests/common/test_files.h"
#include "tests/common/test_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using testsupport::TempDir;

// Joins the names with single blanks, as in the lines the script prints, and gives an empty string
// when no bit is set. The order is the one permission_names returns.
std::string perm_text(const policy::Policy& p, policy::ClassId c, policy::Permissions perms)
{
    std::string out;
    for (const std::string& n : p.permission_names(c, perms))
        out += (out.empty() ? "" : " ") + n;
    return out;
}

// The lines policy_facts.py prints, from the library.
std::vector<std::string> library_facts(const policy::Policy& p,
                                       const std::vector<std::pair<policy::TypeId, policy::ClassId>>& pairs)
{
    // Each fact becomes one line of text with its kind as the first word, so facts of different
    // kinds can share one list and be compared as sets of lines.
    std::vector<std::string> out;
    for (policy::TypeId t : p.types()) {
        out.push_back(std::string("type ") + p.type_name(t));
        for (const std::string& a : p.aliases(t))
            out.push_back("alias " + a + " " + p.type_name(t));
    }
    for (policy::TypeId a : p.attributes()) {
        std::vector<std::string> members;
        p.members(a).for_each([&](policy::TypeId m) { members.emplace_back(p.type_name(m)); });
        // Members are put in name order, since a whole attribute is one line and a different order
        // would make it count as a difference. An attribute without members ends at the colon.
        std::sort(members.begin(), members.end());
        std::string line = std::string("attribute ") + p.type_name(a) + ":";
        for (const std::string& m : members)
            line += " " + m;
        out.push_back(line);
    }
    // Class values start at 1, so the loop includes class_count() itself.
    for (policy::ClassId c = 1; c <= p.class_count(); ++c) {
        std::string line = std::string("class ") + p.class_name(c) + ":";
        for (const std::string& perm : p.permissions(c))
            line += " " + perm;
        out.push_back(line);
    }
    for (const std::string& r : p.roles())
        out.push_back("role " + r);
    for (const policy::Boolean& b : p.booleans())
        out.push_back("bool " + b.name + (b.default_state ? " true" : " false"));

    // Only the rules in force at the policy's default booleans are listed, and the "allowed" lines
    // at the end use the same table.
    const auto table = p.access(p.default_booleans());
    // Types and attributes share one range of values, so this loop also reaches the rules whose
    // source is an attribute. They are printed as the table holds them, not expanded to the
    // members.
    for (policy::TypeId s = 1; s <= p.type_values(); ++s)
        for (const policy::AccessTable::Rule& r : table->rules_from(s))
            out.push_back(std::string("allow ") + p.type_name(r.source) + " " + p.type_name(r.target) + ":" +
                          p.class_name(r.objclass) + " " + perm_text(p, r.objclass, r.perms));
    // Indexed by the numeric value of the rule kind, so the order must follow the enumeration:
    // transition 0, change 1, member 2.
    static const char* const kKinds[] = {"type_transition", "type_change", "type_member"};
    for (const policy::TypeRule& r : p.type_rules())
        out.push_back(std::string(kKinds[static_cast<int>(r.kind)]) + " " + p.type_name(r.source) + " " +
                      p.type_name(r.target) + ":" + p.class_name(r.objclass) + " " + p.type_name(r.result) +
                      (r.name.empty() ? "" : " " + r.name) + (r.conditional ? " [conditional]" : ""));
    // A type or attribute that no constraint names gives no line instead of one with a zero.
    for (policy::TypeId t = 1; t <= p.type_values(); ++t)
        if (const std::size_t n = p.constraints_naming(t))
            out.push_back(std::string("constraints ") + p.type_name(t) + " " + std::to_string(n));
    // Here attributes are expanded: allowed() gives the full permissions for one source, target
    // and class. Targets with no permission are left out, which keeps the list to what is granted.
    for (const auto& [s, c] : pairs)
        for (policy::TypeId t : p.types())
            if (const policy::Permissions perms = table->allowed(s, t, c))
                out.push_back(std::string("allowed ") + p.type_name(s) + " " + p.type_name(t) + ":" + p.class_name(c) +
                              " " + perm_text(p, c, perms));
    // Both std::unique and std::set_difference in the caller need this order.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns void because ASSERT and GTEST_SKIP leave the function with a bare return. source_step
// must be at least 1: it is the loop's increment and also a divisor.
void compare_with_setools(const std::string& path, std::size_t source_step)
{
    std::string error;
    const auto p = policy::Policy::read(path, error);
    ASSERT_TRUE(p) << error;
    // Every source_step-th type with every class it has rules for, in turn.
    std::vector<std::pair<policy::TypeId, policy::ClassId>> pairs;
    std::string pairs_text;
    for (std::size_t i = 0; i < p->types().size(); i += source_step) {
        const policy::TypeId s = p->types()[i];
        // The class moves on by one with each chosen source and wraps round at the last. With a
        // step of 97, i = 194 is the third source and gets class 1 + 2 = 3, if there are that
        // many.
        const policy::ClassId c = static_cast<policy::ClassId>(1 + (i / source_step) % p->class_count());
        // Every chosen source is also asked about file, so the policy must have that class. When c
        // is file itself the pair occurs twice, which is why duplicates are removed below.
        for (policy::ClassId objclass : {c, *p->class_id("file")}) {
            pairs.emplace_back(s, objclass);
            pairs_text += std::string(p->type_name(s)) + " " + p->class_name(objclass) + "\n";
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    // Has to live until the script has run, since the script reads the pairs file from this
    // directory.
    TempDir dir;
    testsupport::write_file(dir.file("pairs"), pairs_text);
    std::string out;
    // Error output is joined to standard output, so the skip and failure messages below can show
    // what the script reported.
    const int status = testsupport::run_shell("/usr/bin/python3 " + testsupport::quoted(QUORLIN_POLICY_FACTS) + " " +
                                                  testsupport::quoted(path) + " " +
                                                  testsupport::quoted(dir.file("pairs")) + " 2>&1",
                                              &out);
    // Checked before the assertion on the status, so that 77 counts as a skip, with the script's
    // output as the reason, and any other non-zero status as a failure.
    if (status == 77)
        GTEST_SKIP() << out;
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> theirs = testsupport::lines_of(out);
    // Nothing sorts these lines here: the script has to print them in the byte order std::sort
    // gives, or unique and set_difference would go wrong.
    theirs.erase(std::unique(theirs.begin(), theirs.end()), theirs.end());
    std::vector<std::string> ours = library_facts(*p, pairs);
    ours.erase(std::unique(ours.begin(), ours.end()), ours.end());
    std::vector<std::string> only_ours, only_theirs;
    // Two one-way differences, so a missing line and an extra one are each reported under the side
    // that has it.
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(only_ours));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_theirs));
    // At most 20 lines a side are printed, because one systematic difference could touch thousands
    // of rules. The full counts are in the message further down.
    for (std::size_t i = 0; i < only_ours.size() && i < 20; ++i)
        ADD_FAILURE() << "only the library: " << only_ours[i];
    for (std::size_t i = 0; i < only_theirs.size() && i < 20; ++i)
        ADD_FAILURE() << "only setools: " << only_theirs[i];
    EXPECT_TRUE(only_ours.empty() && only_theirs.empty())
        << only_ours.size() << " lines only from the library, " << only_theirs.size() << " only from setools, "
        << ours.size() << " lines in all";
    // Guards against an empty comparison: if both sides granted nothing for the chosen pairs,
    // their lists would agree without testing allowed() at all.
    EXPECT_GT(std::count_if(ours.begin(), ours.end(), [](const std::string& l) { return l.starts_with("allowed "); }),
              0);
}

// With step 1 all 8 types of the fixture are sources. Its 4 classes come round twice, and file is
// added for each type.
TEST(PolicyAgainstSetools, FixturePolicy) { compare_with_setools(QUORLIN_FIXTURE_POLICY, 1); }

TEST(PolicyAgainstSetools, InstalledPolicy)
{
    // Filled in by the search, so that the skip message can say why no policy was found.
    std::string why;
    const std::string installed = policy::find_installed_policy("/etc/selinux", why);
    if (installed.empty())
        GTEST_SKIP() << "no installed binary policy: " << why;
    // The step keeps the number of sources small on a large policy: 4000 types would give 42 of
    // them.
    compare_with_setools(installed, 97);
}

}  // namespace
