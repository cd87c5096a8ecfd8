// The catalogue of the installed reference-policy headers, checked against
// the installed policy (built once for the test run by installed_catalogue.sh).
#include "policy/installed.h"
#include "tools/catalogue/builder.h"
#include "tests/tools/helpers.h"

#include "generator/catalogue/readers.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <set>

using toolstest::lines_of;
using toolstest::read_file;

namespace {

const std::string kDir = QUORLIN_INSTALLED_CATALOGUE;

std::string field3(const std::string& line)
{
    const std::size_t a = line.find(',');
    const std::size_t b = line.find(',', a + 1);
    const std::size_t c = line.find(',', b + 1);
    return line.substr(b + 1, c - b - 1);
}

class InstalledCatalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!toolstest::file_exists(kDir + "/dravik_interface.csv"))
            GTEST_SKIP() << "no catalogue of the installed headers in " << kDir;
        lines_ = lines_of(read_file(kDir + "/dravik_interface.csv"));
        report_ = read_file(kDir + "/report.txt");
    }
    // The number that stands right before `words` in the report.
    std::size_t reported(const std::string& words) const
    {
        std::smatch m;
        const std::regex re("([0-9]+) " + words);
        EXPECT_TRUE(std::regex_search(report_, m, re)) << words << "\n" << report_;
        return m.empty() ? 0 : std::stoul(m[1]);
    }
    std::vector<std::string> lines_;
    std::string report_;
};

TEST_F(InstalledCatalogue, HoldsTheExpandedRulesOfThousandsOfInterfaces)
{
    std::set<std::string> names;
    bool etc_files = false;
    for (const std::string& line : lines_) {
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
    EXPECT_EQ(names.size(), reported("of [0-9]+ interfaces to"));
    EXPECT_EQ(lines_.size(), reported("lines \\("));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(report_, m, std::regex(" in ([0-9.]+) s\n")));
    EXPECT_LT(std::stod(m[1]), 60.0);
    // Interfaces that the generator would call with nonsense stay out: a
    // made-up type, a class where it passes a type, a second parameter it
    // does not pass, a name it would read as "evices".
    for (const char* name : {"files_tmp_filetrans", "files_etc_filetrans_etc", "domain_entry_file",
                             "systemd_PrivateDevices"})
        EXPECT_EQ(names.count(name), 0u) << name;
}

TEST_F(InstalledCatalogue, LeavesOutWhatCannotBuildOrInstall)
{
    std::set<std::string> names;
    for (const std::string& line : lines_)
        names.insert(field3(line));
    // range_transition with a level; type transitions that clash with the
    // installed policy's (cron_system_entry's fixed anacron_exec_t, the
    // dev_filetrans_* group on device_t:chr_file).
    for (const char* name : {"init_domtrans_script", "init_domtrans_labeled_script", "cron_system_entry",
                             "java_domtrans_unconfined", "udev_domtrans_udevadm", "dev_filetrans_dri",
                             "dev_filetrans_input_dev", "dev_filetrans_lirc", "dev_filetrans_xen",
                             "dev_filetrans_cardmgr"})
        EXPECT_EQ(names.count(name), 0u) << name;
    EXPECT_GT(reported("using MLS/MCS levels or ranges"), 0u);
    EXPECT_GT(reported("with type transitions that clash with the checked policy's"), 0u);
    // Interfaces with type transitions that fit stay in.
    for (const char* name : {"files_read_etc_files", "logging_send_syslog_msg", "sysnet_domtrans_ifconfig"})
        EXPECT_EQ(names.count(name), 1u) << name;
}

TEST_F(InstalledCatalogue, CheckedAgainstTheInstalledPolicyEveryRuleTypeExists)
{
    std::string why;
    const std::string policy = policy::find_installed_policy("/etc/selinux", why);
    std::string out;
    if (policy.empty() || toolstest::run_shell("/usr/bin/python3 -c 'import setools'", &out) != 0)
        GTEST_SKIP() << "needs an installed binary policy (" << why << ") and python3-setools";
    EXPECT_NE(report_.find("checked against " + policy + "\n"), std::string::npos) << report_;

    // The policy's types as setools reads them, apart from the library.
    ASSERT_EQ(toolstest::run_shell("/usr/bin/python3 -c 'import setools, sys; "
                                   "print(\"\\n\".join(str(t) for t in setools.SELinuxPolicy(sys.argv[1]).types()))' " +
                                       toolstest::quoted(policy),
                                   &out),
              0)
        << out;
    const std::vector<std::string> listed = lines_of(out);
    const std::set<std::string> types(listed.begin(), listed.end());
    ASSERT_GT(types.size(), 100u);
    for (const std::string& line : lines_) {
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
