// The review's m4 runs under the catalogue build's limits: an interface
// that makes m4 loop or eat memory stops the review with a message.
#include "tools/catalogue/builder.h"
#include "tests/review/support.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace reviewtest;

namespace {

constexpr std::int64_t T0 = 1700000000;

TEST(ReviewLimits, TheReviewKeepsTheLimitsOfTheCatalogueBuild)
{
    // Both sides are default-constructed, so the test ties the two sets of defaults together
    // without naming a figure: they may change together but not apart.
    const catalogue::Limits review = review::ReviewOptions{}.m4_limits;
    const catalogue::Limits build = catalogue::BuildOptions{}.m4_limits;
    EXPECT_EQ(review.cpu_seconds, build.cpu_seconds);
    EXPECT_EQ(review.memory_bytes, build.memory_bytes);
    EXPECT_EQ(review.file_bytes, build.file_bytes);
    // Equality would also hold with zeros on both sides, so the shared values must be above zero
    // too.
    EXPECT_GT(review.cpu_seconds, 0u);
    EXPECT_GT(review.memory_bytes, 0u);
    EXPECT_GT(review.file_bytes, 0u);
}

TEST(ReviewLimits, AnInterfaceThatMakesM4LoopOrEatMemoryStopsTheReview)
{
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        std::string module_line;
        // Each case makes one limit tight and leaves the others wide, so the expected one is
        // reached first: 1 s of CPU beside 1 GiB, or 64 MiB (64 << 20 = 67108864 bytes) beside 30
        // s.
        catalogue::Limits limits;
        std::string message;
    };
    // The first macro calls itself only once the interface is expanded, so its module line has to
    // call it. The second runs at file level and doubles its argument each round: 16 bytes become
    // 32, then 64, and 22 doublings reach 64 MiB.
    const Case cases[] = {
        {"a body that loops when it is called", "apps/spin.if",
         "interface(`spin_forever',`define(`spin_again',`spin_again()')spin_again()')\n", "spin_forever(demo_t)",
         {1, 1ul << 30, 64ul << 20}, "m4 went over its limit of 1 s of CPU time expanding spin_forever of the interface file "},
        {"a file whose text eats memory as m4 reads it", "apps/grow.if",
         "define(`grow_more',`grow_more($1$1)')grow_more(`0123456789abcdef')\n", "demo_rw_etc_files(demo_t)",
         {30, 64ul << 20, 64ul << 20}, "m4 went over its limit of 64 MiB of memory reading the interface file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratedModule run({denial(T0, "read", "etc_t", "file")});
        // The hostile file goes into a copy of the include tree, one per case, so neither the
        // shared tree nor the other case sees it.
        const std::string include = run.dir.file("include");
        std::filesystem::copy(include_dir(), include, std::filesystem::copy_options::recursive);
        write_file(include + "/" + c.file, c.text);
        write_file(run.paths.module_file,
                   "module my_policy_by_quorlin 1.0.0;\n\nrequire {\n\ttype demo_t;\n};\n\n" + c.module_line + "\n");
        review::ReviewOptions options = run.options();
        options.include_dir = include;
        options.policy = run.dir.file("no-policy");
        options.m4_limits = c.limits;
        review::Review review;
        std::string error;
        EXPECT_FALSE(review::make_review(options, review, error));
        // The whole text is compared, so the message must end with the path of the interface file
        // at fault.
        EXPECT_EQ(error, c.message + include + "/" + c.file);
    }
}

}  // namespace
