// What installing a module adds to the policy, at type level: on the
// fixture policy, with module texts written by hand so that every count is
// known. The fixture policy gives every domain search on the file types,
// demo_t getattr on etc_t files, demo_t getattr on devlog_t sockets while
// demo_read_logs is on (the default), unconfined_domain_type read and
// write on the file types' files and read and search on their directories,
// kernel_t signal on unconfined_domain_type, and the transition of kernel_t
// through bin_t to unconfined_t.
#include "tools/review/report.h"
#include "tools/review/type_level.h"
#include "tests/review/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <sstream>

using namespace review;
using namespace reviewtest;

namespace {

constexpr std::int64_t T0 = 1700000000;

// A log whose one denial no rule of these tests grants.
std::vector<std::string> unrelated() { return {denial(T0, "lock", "etc_t", "dir")}; }

class TypeLevelReview : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (fixture_policy(&why).empty())
            GTEST_SKIP() << why;
    }

    // The review of `body` (the lines after the require block) with the
    // denials of `log` in the working log.
    Review review_of(const std::string& body, const std::vector<std::string>& log, const std::string& selinuxfs = "")
    {
        run_ = std::make_unique<GeneratedModule>(log);
        write_file(run_->paths.module_file,
                   "module my_policy_by_quorlin 1.0.0;\n\nrequire {\n\ttype demo_t;\n};\n\n" + body);
        ReviewOptions options = run_->options();
        if (!selinuxfs.empty())
            options.selinuxfs = selinuxfs;
        return make(options);
    }

    static std::string text_of(const Review& r)
    {
        std::ostringstream out;
        write_text(out, r);
        return out.str();
    }

    std::unique_ptr<GeneratedModule> run_;
};

// adds and beyond_adds of each row of a line.
std::vector<std::pair<std::size_t, std::size_t>> adds_of(const LineReview& line)
{
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const ReviewedGrant& g : line.grants)
        out.emplace_back(g.adds, g.beyond_adds);
    return out;
}

using Adds = std::vector<std::pair<std::size_t, std::size_t>>;

TEST_F(TypeLevelReview, WhatThePolicyAllowsAddsNothingAndEachGrantCountsOnce)
{
    const Review r = review_of("allow demo_t etc_t:file { getattr read };\n"
                               "allow demo_t devlog_t:sock_file { getattr write };\n"
                               "allow demo_t file_type:file { read };\n"
                               "allow demo_t etc_t:file { read };\n",
                               {denial(T0, "read", "etc_t", "file"), denial(T0, "write", "devlog_t", "sock_file")});
    ASSERT_EQ(r.lines.size(), 4u);
    // getattr is the policy's own; read is new, and denied.
    EXPECT_EQ(adds_of(r.lines[0]), (Adds{{0, 0}, {1, 0}}));
    // getattr through a conditional in force; write new, and denied.
    EXPECT_EQ(adds_of(r.lines[1]), (Adds{{0, 0}, {1, 0}}));
    // Four file types; etc_t's read is line 1's.
    EXPECT_EQ(adds_of(r.lines[2]), (Adds{{3, 3}}));
    EXPECT_EQ(adds_of(r.lines[3]), (Adds{{0, 0}}));
    EXPECT_EQ(r.lines[2].adds, 3u);
    EXPECT_EQ(r.lines[2].beyond_adds, 3u);
    EXPECT_TRUE(r.summary.counted);
    EXPECT_EQ(r.summary.adds, 5u);
    EXPECT_EQ(r.summary.beyond_adds, 3u);
    EXPECT_EQ(r.summary.denied, 2u);
    // As written, the attribute's read is one permission.
    EXPECT_EQ(r.summary.granted, 5u);
    const std::string text = text_of(r);
    EXPECT_NE(text.find("\n  the module adds 5 grants to the policy, 3 of them beyond the 2 denied\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("allow demo_t file_type:file { read };    1 granted, 1 beyond; adds 3, 3 of them beyond\n"),
              std::string::npos)
        << text;
    // Lines with the most type-level grants beyond the denials first.
    EXPECT_LT(text.find("  line  9  allow demo_t file_type"), text.find("  line  7  allow demo_t etc_t:file { getattr"));
}

TEST_F(TypeLevelReview, BooleanStatesDecideConditionalRulesOfBothSides)
{
    const std::string body = "allow demo_t devlog_t:sock_file { getattr };\n"
                             "demo_tunable_write(demo_t)\n";
    // Defaults: demo_read_logs on (the policy gives getattr), demo_write_etc
    // off (the module's write is not in force, its else part is).
    Review r = review_of(body, unrelated());
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].adds, 0u);
    const LineReview* tunable = line_of(r, "demo_tunable_write(");
    ASSERT_TRUE(tunable);
    EXPECT_EQ(grant_of(*tunable, "etc_t", "file", "write")->adds, 0u);
    EXPECT_FALSE(grant_of(*tunable, "etc_t", "file", "write")->in_force);
    EXPECT_TRUE(grant_of(*tunable, "etc_t", "file", "write")->flag);  // it would add the write
    EXPECT_EQ(tunable->adds, 2u);  // dir getattr and open

    // The running kernel's states: the other way round.
    TempDir selinuxfs;
    std::filesystem::create_directories(selinuxfs.file("booleans"));
    write_file(selinuxfs.file("enforce"), "1");
    write_file(selinuxfs.file("booleans/demo_read_logs"), "0 0");
    write_file(selinuxfs.file("booleans/demo_write_etc"), "1 1");
    r = review_of(body, unrelated(), selinuxfs.path());
    EXPECT_EQ(r.lines[0].adds, 1u);
    tunable = line_of(r, "demo_tunable_write(");
    ASSERT_TRUE(tunable);
    EXPECT_EQ(grant_of(*tunable, "etc_t", "file", "write")->adds, 1u);
    EXPECT_EQ(grant_of(*tunable, "etc_t", "file", "getattr")->adds, 0u);  // the else part, now not in force
    EXPECT_EQ(tunable->adds, 3u);
}

TEST_F(TypeLevelReview, AMembershipAddsTheAttributesGrants)
{
    const Review r = review_of("allow unconfined_domain_type bin_t:file { execute };\n"
                               "demo_unconfined(demo_t)\n"
                               "demo_read_config(demo_t)\n",
                               {denial(T0, "execute", "bin_t", "file")});
    ASSERT_EQ(r.lines.size(), 3u);
    // The module's membership counts for its own rules on the attribute:
    // unconfined_t and demo_t; demo_t's execute was denied.
    EXPECT_EQ(adds_of(r.lines[0]), (Adds{{2, 1}}));
    const LineReview* unconfined = line_of(r, "demo_unconfined(");
    ASSERT_TRUE(unconfined);
    const ReviewedGrant& join = unconfined->grants.back();
    ASSERT_EQ(join.grant.kind, GrantKind::Attribute);
    // Read and write on the four file types' files, read on their
    // directories (search is every domain's), kernel_t's signal to it.
    EXPECT_EQ(join.adds, 13u);
    EXPECT_EQ(join.beyond_adds, 13u);
    EXPECT_FALSE(join.already);
    EXPECT_TRUE(join.flag);
    // demo_t is a domain already: nothing, and no grant beyond.
    const LineReview* config = line_of(r, "demo_read_config(");
    ASSERT_TRUE(config);
    const ReviewedGrant& domain = config->grants.back();
    EXPECT_TRUE(domain.already);
    EXPECT_EQ(domain.adds, 0u);
    // file_type:file read came with the membership before.
    EXPECT_EQ(grant_of(*config, "file_type", "file", "read")->adds, 0u);
    EXPECT_EQ(r.attribute_rules.at("unconfined_domain_type").as_source, 2u);
    EXPECT_EQ(r.attribute_rules.at("unconfined_domain_type").as_target, 1u);
    EXPECT_EQ(r.attribute_rules.at("unconfined_domain_type").constraints, 1u);
}

TEST_F(TypeLevelReview, ATypeRuleThePolicyHasAddsNothingAndIsNotFlagged)
{
    const Review r = review_of("demo_unconfined(kernel_t)\ndemo_unconfined(demo_t)\n", unrelated());
    const LineReview* kernel = line_of(r, "demo_unconfined(kernel_t)");
    const LineReview* demo = line_of(r, "demo_unconfined(demo_t)");
    ASSERT_TRUE(kernel && demo);
    for (const ReviewedGrant& g : kernel->grants) {
        if (g.grant.kind != GrantKind::TypeTransition)
            continue;
        EXPECT_TRUE(g.already);
        EXPECT_FALSE(g.beyond);
        EXPECT_FALSE(g.flag);
        EXPECT_EQ(g.adds, 0u);
    }
    for (const ReviewedGrant& g : demo->grants)
        if (g.grant.kind == GrantKind::TypeTransition) {
            EXPECT_FALSE(g.already);
            EXPECT_TRUE(g.beyond);
            EXPECT_TRUE(g.flag);
            EXPECT_EQ(g.adds, 1u);
            EXPECT_EQ(g.beyond_adds, 1u);
        }
    EXPECT_NE(text_of(r).find("type_transition kernel_t bin_t:process unconfined_t (already in the policy)"),
              std::string::npos);
}

TEST_F(TypeLevelReview, FlagsAreJudgedOnWhatTheGrantAdds)
{
    // unconfined_t may already write every file type: no flag for it; a
    // domain that may not is flagged, through the member it adds.
    const Review r = review_of("allow unconfined_t etc_t:file { write };\n"
                               "allow unconfined_t file_type:file { write };\n"
                               "allow demo_t file_type:file { write };\n",
                               unrelated());
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_FALSE(r.lines[0].grants[0].flag);
    EXPECT_FALSE(r.lines[1].grants[0].flag);
    ASSERT_TRUE(r.lines[2].grants[0].flag);
    EXPECT_STREQ(r.lines[2].grants[0].flag->danger->category, "system files");
    EXPECT_EQ(r.lines[2].grants[0].flag->via, (std::vector<std::string>{"shadow_t"}));
    EXPECT_EQ(r.summary.flagged_lines, 1u);
    EXPECT_EQ(r.summary.adds, 4u);
}

TEST_F(TypeLevelReview, TheTsvColumnsAddUpToTheSummary)
{
    const Review r = review_of("allow demo_t etc_t:file { read write };\n"
                               "demo_unconfined(demo_t)\n"
                               "demo_manage_devlog(demo_t)\n"
                               "demo_tunable_write(demo_t)\n",
                               {denial(T0, "read write", "etc_t", "file")});
    std::ostringstream out;
    write_tsv(out, r);
    std::size_t adds = 0, beyond = 0, rows = 0;
    std::istringstream in(out.str());
    std::string row;
    std::getline(in, row);
    while (std::getline(in, row)) {
        std::vector<std::string> cells;
        std::size_t at = 0;
        for (std::size_t tab; (tab = row.find('\t', at)) != std::string::npos; at = tab + 1)
            cells.push_back(row.substr(at, tab - at));
        cells.push_back(row.substr(at));
        ASSERT_EQ(cells.size(), 12u) << row;
        adds += std::stoul(cells[10]);
        beyond += std::stoul(cells[11]);
        ++rows;
    }
    EXPECT_GT(rows, 8u);
    EXPECT_EQ(adds, r.summary.adds);
    EXPECT_EQ(beyond, r.summary.beyond_adds);
    EXPECT_GT(r.summary.adds, r.summary.beyond_adds);
}

TEST(TypeLevel, CountsWithoutAReviewAndWithNamesThePolicyLacks)
{
    std::string why;
    if (fixture_policy(&why).empty())
        GTEST_SKIP() << why;
    std::string error;
    const auto p = policy::Policy::read(fixture_policy(), error);
    ASSERT_TRUE(p) << error;
    TypeLevel level(*p, p->default_booleans(), {{"demo_t", "bin_t", "file", "execute"}});
    EXPECT_FALSE(level.add_membership("missing_t", "domain"));
    EXPECT_FALSE(level.add_membership("demo_t", "etc_t"));  // not an attribute
    // Names the policy lacks give nothing; neither does a permission of another class.
    EXPECT_EQ(level.allow("missing_t", {}, "etc_t", {}, "file", {"read"}, {})[0].adds, 0u);
    EXPECT_EQ(level.allow("demo_t", {}, "etc_t", {}, "nosuchclass", {"read"}, {})[0].adds, 0u);
    EXPECT_EQ(level.allow("demo_t", {}, "etc_t", {}, "file", {"search"}, {})[0].adds, 0u);
    // A set with exclusions, "self" and "*".
    const auto except = level.allow("demo_t", {}, "file_type", {"etc_t", "bin_t"}, "file", {"execute", "read"}, {});
    EXPECT_EQ(except[0].adds, 2u);
    EXPECT_EQ(except[1].adds, 2u);
    EXPECT_EQ(level.allow("domain", {"kernel_t"}, "self", {}, "capability", {"chown"}, {})[0].adds, 2u);
    const auto all = level.allow("demo_t", {}, "*", {}, "file", {"execute"}, {});
    EXPECT_EQ(all[0].adds, 5u);  // seven types, two counted before
    EXPECT_EQ(all[0].beyond, 4u);  // bin_t's was denied
    // Not counting only tells what the policy lacks.
    const auto dry = level.allow("demo_t", {}, "etc_t", {}, "file", {"append", "getattr"}, {true, true}, false);
    EXPECT_TRUE(dry[0].lacking);
    EXPECT_TRUE(dry[0].lacking_targets.contains(*p->type_id("etc_t")));
    EXPECT_FALSE(dry[1].lacking);
    EXPECT_EQ(level.allow("demo_t", {}, "etc_t", {}, "file", {"append"}, {})[0].adds, 1u);
    // A name transition: new, then counted once.
    EXPECT_EQ(level.type_rule(policy::TypeRuleKind::Transition, "demo_t", {}, "etc_t", {}, "file", "bin_t",
                              "\"x.conf\"")
                  .adds,
              1u);
    EXPECT_EQ(level.type_rule(policy::TypeRuleKind::Transition, "demo_t", {}, "etc_t", {}, "file", "bin_t", "x.conf")
                  .adds,
              0u);
    const Added held =
        level.type_rule(policy::TypeRuleKind::Transition, "kernel_t", {}, "bin_t", {}, "process", "unconfined_t", "");
    EXPECT_TRUE(held.already);
    EXPECT_EQ(held.adds, 0u);
}

}  // namespace

namespace {

// The binary policy holds an attribute's "self" rules and type rules only
// for each of its types: the store's text tells that a new member gets
// them, the binary whether they are in force.
TEST(TypeLevel, AMembershipBringsTheStoresRulesOfTheAttribute)
{
    std::string why;
    if (fixture_policy(&why).empty())
        GTEST_SKIP() << why;
    std::string error;
    const auto p = policy::Policy::read(fixture_policy(), error);
    ASSERT_TRUE(p) << error;
    policy::StoreModules store;
    store.attributes = {"unconfined_domain_type"};
    store.self_rules = {{"unconfined_domain_type", "process", {"execmem"}},
                        {"unconfined_domain_type", "process", {"ptrace"}},  // not in force: no member has it
                        {"domain", "process", {"execmem"}}};                // another attribute's
    store.type_rules = {{"typetransition", "unconfined_domain_type", "etc_t", "file", "", "shadow_t"},
                        {"typetransition", "unconfined_domain_type", "bin_t", "file", "", "shadow_t"},  // not in force
                        {"typetransition", "unconfined_domain_type", "etc_t", "file", "a name", "shadow_t"}};
    const Added without = TypeLevel(*p, p->default_booleans(), {}).membership("demo_t", "unconfined_domain_type");
    const Added with = TypeLevel(*p, p->default_booleans(), {}, &store).membership("demo_t", "unconfined_domain_type");
    // The execmem on itself and the transition on etc_t files.
    EXPECT_EQ(with.adds, without.adds + 2);
    EXPECT_EQ(with.beyond, without.beyond + 2);
    // A type that is a member already gets nothing.
    EXPECT_TRUE(TypeLevel(*p, p->default_booleans(), {}, &store).membership("unconfined_t", "unconfined_domain_type").already);
}

}  // namespace
