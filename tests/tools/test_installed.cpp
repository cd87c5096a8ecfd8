// The catalogue of the installed reference-policy headers.
#include "builder.h"
#include "helpers.h"
#include "m4.h"

#include "catalogue/readers.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

using toolstest::lines_of;
using toolstest::read_file;
using toolstest::TempDir;

namespace {

const char* const kHeaders = "/usr/share/selinux/devel/include";

// The newest binary policy of the configured policy type, or "".
std::string installed_policy()
{
    std::string type = "default";
    for (const std::string& line : lines_of(read_file("/etc/selinux/config")))
        if (line.rfind("SELINUXTYPE=", 0) == 0)
            type = line.substr(12);
    std::string best;
    int best_version = -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/etc/selinux/" + type + "/policy", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("policy.", 0) == 0 && std::atoi(name.c_str() + 7) > best_version) {
            best_version = std::atoi(name.c_str() + 7);
            best = entry.path().string();
        }
    }
    return best;
}

std::string field3(const std::string& line)
{
    const std::size_t a = line.find(',');
    const std::size_t b = line.find(',', a + 1);
    const std::size_t c = line.find(',', b + 1);
    return line.substr(b + 1, c - b - 1);
}

TEST(InstalledHeaders, CatalogueHoldsTheExpandedRulesOfThousandsOfInterfaces)
{
    if (!std::filesystem::is_directory(kHeaders))
        GTEST_SKIP() << kHeaders << " is missing (Debian selinux-policy-dev)";
    TempDir dir;
    catalogue::BuildOptions options;
    options.output = dir.file("dravik_interface.csv");
    catalogue::BuildReport report;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(catalogue::build_catalogue(options, report, error)) << error;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 60.0);

    const auto lines = lines_of(read_file(options.output));
    std::set<std::string> names;
    bool etc_files = false;
    for (const std::string& line : lines) {
        // Three leading fields, the name reader agrees with the third.
        ASSERT_GE(std::count(line.begin(), line.end(), ','), 3) << line;
        const std::string name = field3(line);
        EXPECT_EQ(generator::read_interface_name(line), name) << line;
        names.insert(name);
        // Support macros and interface calls are all expanded, parameters restored.
        EXPECT_EQ(line.find_first_of("()`'"), std::string::npos) << line;
        EXPECT_EQ(line.find("_perms"), std::string::npos) << line;
        EXPECT_EQ(line.find("QRLNARG"), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(";,")) << line;
        EXPECT_LE(line.size(), 8460u);
        if (name == "files_read_etc_files" && line.find(" etc_t:file {") != std::string::npos)
            etc_files = true;
    }
    EXPECT_TRUE(etc_files);
    EXPECT_GE(names.size(), 1000u);
    EXPECT_EQ(names.size(), report.written);
    EXPECT_EQ(lines.size(), report.lines);
    // Interfaces that the generator would call with nonsense stay out: a
    // made-up type, a class where it passes a type, a second parameter it
    // does not pass, a name it would read as "evices".
    for (const char* name : {"files_tmp_filetrans", "files_etc_filetrans_etc", "domain_entry_file",
                             "systemd_PrivateDevices"})
        EXPECT_EQ(names.count(name), 0u) << name;
}

TEST(InstalledHeaders, CheckedAgainstTheInstalledPolicyEveryRuleTypeExists)
{
    const std::string policy = installed_policy();
    std::string out;
    if (!std::filesystem::is_directory(kHeaders) || policy.empty() ||
        toolstest::run_shell("command -v seinfo", &out) != 0)
        GTEST_SKIP() << "needs " << kHeaders << ", an installed binary policy and seinfo (setools)";

    TempDir dir;
    catalogue::BuildOptions options;
    options.output = dir.file("dravik_interface.csv");
    options.policy = policy;
    catalogue::BuildReport report;
    std::string error;
    ASSERT_TRUE(catalogue::build_catalogue(options, report, error)) << error;

    ASSERT_EQ(toolstest::run_shell("seinfo " + toolstest::quoted(policy) + " -t", &out), 0) << out;
    const std::set<std::string> types = catalogue::parse_seinfo_names(out);
    ASSERT_GT(types.size(), 100u);
    for (const std::string& line : lines_of(read_file(options.output))) {
        const std::size_t allow = line.find(",allow $1 ");
        if (allow == std::string::npos)
            continue;
        const std::size_t from = allow + 10;
        const std::string target = line.substr(from, line.find(':', from) - from);
        if (target.ends_with("_t")) {
            EXPECT_TRUE(types.count(target)) << line;
        }
    }
}

}  // namespace
