// m4 in parallel gives what m4 one process after the other gives: the
// interface definitions read in parts, the calls expanded in batches at
// once, the catalogue built both ways; on the fixture interfaces and, when
// they are installed, on the real headers.
#include "tools/catalogue/builder.h"
#include "tools/catalogue/m4.h"
#include "tests/tools/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using toolstest::read_file;
using toolstest::TempDir;
namespace fs = std::filesystem;

constexpr const char* kHeaders = "/usr/share/selinux/devel/include";

struct Expanded {
    std::string definitions;
    std::vector<std::optional<std::string>> texts;
    std::size_t warnings = 0;
    std::vector<std::size_t> progress;
    std::string error;
    bool ok = false;
    bool in_parts = false;  // the definitions were read in parts
    std::size_t partial_runs = 0, partial_reruns = 0;
};

// Every interface of the folder called once, `batch` calls a process,
// `jobs` processes at once; `extra` calls (any text) put in between.
Expanded expand_all(const std::string& include, std::size_t jobs, std::size_t batch,
                    const std::vector<std::string>& extra = {}, bool every_definition = false)
{
    Expanded out;
    catalogue::SourceTree tree;
    EXPECT_TRUE(catalogue::scan_sources(include, tree, out.error)) << out.error;
    TempDir dir;
    const catalogue::WorkFolder work(dir.path());
    const std::string build_conf = read_file(include + "/build.conf");
    catalogue::Expander expander(tree, catalogue::m4_definitions_from_build_conf(build_conf), work, "m4",
                                 catalogue::kM4Limits, jobs);
    if (every_definition)
        expander.read_every_definition();
    if (!expander.prepare(out.error))
        return out;
    out.definitions = expander.definitions_text().value_or("");
    out.in_parts = fs::exists(dir.file("all_interfaces-2.raw"));
    std::vector<catalogue::Call> calls;
    for (const catalogue::InterfaceSource& def : tree.interfaces) {
        calls.push_back({def.name, 2, def.file});
        if (calls.size() % 7 == 3)
            for (const std::string& text : extra)
                calls.push_back({"extra", 1, "", text});
    }
    out.ok = expander.expand(calls, batch, out.texts, out.error, [&](std::size_t done) { out.progress.push_back(done); });
    out.warnings = expander.warning_lines();
    out.partial_runs = expander.partial_runs();
    out.partial_reruns = expander.partial_reruns();
    return out;
}

// Calls that upset m4 in a batch (an unbalanced quote swallows what
// follows, m4exit ends it) and one that warns, between the interfaces.
const std::vector<std::string> kTroublesome = {"`unbalanced(", "m4exit(2)", "errprint(`a warning\n')"};

TEST(ParallelM4, TheFixtureInterfacesExpandAsOneProcessAfterTheOther)
{
    // One process after the other with every definition, against batches at
    // once with what each reaches.
    const Expanded one = expand_all(toolstest::fixture_include_dir(), 1, 2, kTroublesome, true);
    ASSERT_TRUE(one.ok) << one.error;
    const Expanded many = expand_all(toolstest::fixture_include_dir(), 6, 2, kTroublesome);
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_EQ(many.definitions, one.definitions);
    ASSERT_EQ(many.texts.size(), one.texts.size());
    for (std::size_t i = 0; i < one.texts.size(); ++i)
        EXPECT_EQ(many.texts[i], one.texts[i]) << i;
    EXPECT_EQ(many.warnings, one.warnings);
    EXPECT_GT(one.warnings, 0u);
    // Some calls came out whole, some not.
    EXPECT_NE(std::count(one.texts.begin(), one.texts.end(), std::nullopt), 0);
    EXPECT_GT(std::count_if(one.texts.begin(), one.texts.end(), [](const auto& t) { return t.has_value(); }), 4);
    // Progress grows to every call, on the calling thread.
    ASSERT_FALSE(many.progress.empty());
    EXPECT_TRUE(std::is_sorted(many.progress.begin(), many.progress.end()));
    EXPECT_EQ(one.progress.back(), one.texts.size());
}

TEST(ParallelM4, TheFirstBatchThatFailsGivesTheError)
{
    // A call that goes over the limits alone stops the expansion: with
    // batches at once, the error is that of the first such call, as one
    // batch after the other gives it.
    TempDir dir;
    fs::create_directories(dir.file("include/kernel"));
    fs::copy(toolstest::fixture_include_dir() + "/support", dir.file("include/support"));
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "interface(`f_" + std::to_string(i) + "',`allow $1 a_t:file read;')\n";
    text += "interface(`f_spin_a',`define(`spin_a',`spin_a()')spin_a()')\n";
    for (int i = 12; i < 20; ++i)
        text += "interface(`f_" + std::to_string(i) + "',`allow $1 a_t:file read;')\n";
    text += "interface(`f_spin_b',`define(`spin_b',`spin_b()')spin_b()')\n";
    toolstest::write_file(dir.file("include/kernel/f.if"), text);
    for (std::size_t jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        catalogue::SourceTree tree;
        std::string error;
        ASSERT_TRUE(catalogue::scan_sources(dir.file("include"), tree, error)) << error;
        TempDir work_dir;
        const catalogue::WorkFolder work(work_dir.path());
        catalogue::Expander expander(tree, {}, work, "m4", {1, 1ul << 30, 64ul << 20}, jobs);
        ASSERT_TRUE(expander.prepare(error)) << error;
        std::vector<catalogue::Call> calls;
        for (const catalogue::InterfaceSource& def : tree.interfaces)
            calls.push_back({def.name, 1, def.file});
        std::vector<std::optional<std::string>> texts;
        EXPECT_FALSE(expander.expand(calls, 3, texts, error, [](std::size_t) {}));
        EXPECT_EQ(error, "m4 went over its limit of 1 s of CPU time expanding f_spin_a of the interface file " +
                             dir.file("include/kernel/f.if"));
    }
}

TEST(ParallelM4, TheRealHeadersGiveTheSameDefinitionsAndExpansions)
{
    if (!fs::is_directory(kHeaders))
        GTEST_SKIP() << kHeaders << " is missing (selinux-policy-dev)";
    // Every interface: one process after the other with every definition,
    // against small batches at once with only what each reaches.
    const Expanded one = expand_all(kHeaders, 1, 1000, {}, true);
    ASSERT_TRUE(one.ok) << one.error;
    const Expanded many = expand_all(kHeaders, 0, 40);
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_GT(one.definitions.size(), 1000000u);
    EXPECT_FALSE(one.in_parts);
    EXPECT_TRUE(many.in_parts || catalogue::core_count() == 1);
    EXPECT_EQ(one.partial_runs, 0u);
    // Most batches read only what they reach, and their output names no
    // other definition.
    EXPECT_GT(many.partial_runs, 200u);
    EXPECT_LT(many.partial_reruns * 10, many.partial_runs) << many.partial_reruns << " of " << many.partial_runs;
    EXPECT_TRUE(many.definitions == one.definitions);
    EXPECT_TRUE(many.texts == one.texts);
    EXPECT_EQ(many.warnings, one.warnings);
}

TEST(ParallelM4, TheCatalogueIsTheSameBuiltEitherWay)
{
    TempDir dir;
    for (std::size_t jobs : {1, 0}) {
        catalogue::BuildOptions options;
        options.include_dir = toolstest::fixture_include_dir();
        options.output = dir.file("catalogue-" + std::to_string(jobs) + ".csv");
        options.batch = 2;
        options.jobs = jobs;
        catalogue::BuildReport report;
        std::string error;
        ASSERT_TRUE(catalogue::build_catalogue(options, report, error)) << error;
    }
    EXPECT_FALSE(read_file(dir.file("catalogue-1.csv")).empty());
    EXPECT_EQ(read_file(dir.file("catalogue-0.csv")), read_file(dir.file("catalogue-1.csv")));
}

}  // namespace
