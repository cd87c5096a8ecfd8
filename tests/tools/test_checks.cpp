// What quorlin-catalogue leaves out so that modules build and install, the
// policy it checks against, and the limits and folders of its m4 runs.
#include "policy/installed.h"
#include "tools/catalogue/builder.h"
#include "tests/tools/helpers.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using toolstest::lines_of;
using toolstest::quoted;
using toolstest::read_file;
using toolstest::TempDir;
using toolstest::write_file;
using toolstest::write_script;

namespace {

// An include folder with the fixture's support files and build.conf and
// the given interface files (path below the folder, text).
std::string make_include(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files)
{
    namespace fs = std::filesystem;
    const std::string include = dir.file("include");
    fs::create_directories(include);
    // Without the recursive flag fs::copy takes the files directly in support but no subfolders,
    // and it makes only the last folder of the target path, so include has to exist before this
    // line.
    fs::copy(toolstest::fixture_include_dir() + "/support", include + "/support");
    fs::copy(toolstest::fixture_include_dir() + "/build.conf", include + "/build.conf");
    for (const auto& [path, text] : files) {
        // Each file may bring its own folders: apps/private/hidden.if needs two levels below
        // include, which have to be there before the file is written.
        fs::create_directories(fs::path(include + "/" + path).parent_path());
        write_file(include + "/" + path, text);
    }
    return include;
}

// Eight interfaces of one file, each with a plain allow rule, so that what keeps one out is its
// other statement: a level, a type rule, an attribute or a call. The other statement of t_fine
// fits in each build below. The first test sorts all eight into counts, so a new entry here
// changes the numbers and name lists expected there and in the tests of the program.
const std::vector<std::pair<std::string, std::string>> kClashingInterfaces{
    {"kernel/t.if",
     "interface(`t_levels',`allow $1 a_t:file read; range_transition $1 a_t:process s0;')\n"
     "interface(`t_cron',`allow $1 b_t:file read; type_transition crond_t anacron_exec_t:process $1;')\n"
     "interface(`t_dri',`allow $1 c_t:file read; type_transition $1 device_t:chr_file dri_device_t;')\n"
     "interface(`t_cardmgr',`allow $1 d_t:file read;\n"
     "\ttype_transition $1 device_t:{ chr_file blk_file } cardmgr_dev_t;')\n"
     "interface(`t_fine',`allow $1 e_t:file read; type_transition $1 e_t:file f_t;')\n"
     "interface(`t_joins',`allow $1 g_t:file read; typeattribute $1 sepgsql_unconfined_type;')\n"
     "interface(`t_mta',`gen_require(`attribute mta_exec_type;')\n"
     "\tallow $1 h_t:file read; type_transition $1 mta_exec_type:process system_mail_t;')\n"
     "interface(`t_undefined',`allow $1 a_t:file read; files_search_pids($1)')\n"}};

std::vector<std::string> names_in(const std::string& catalogue)
{
    // The fixed 9 suits only a catalogue built from kernel/t.if alone. In "kernel,t,t_fine,..."
    // the next comma is at 15, so substr(9, 6) gives t_fine. Names come in the order of the lines,
    // one for each line, so an interface spread over two lines would show up twice and fail the
    // comparison.
    std::vector<std::string> names;
    for (const std::string& line : lines_of(read_file(catalogue)))
        names.push_back(line.substr(9, line.find(',', 9) - 9));  // after "kernel,t,"
    return names;
}

// The fixture policy (fixtures/policy.conf) has the types the interfaces
// name, sepgsql_unconfined_type (unconfined_t, sysadm_t), mta_exec_type
// (exim_exec_t), and the type rules that t_cron, t_joins and t_mta clash with.
TEST(CatalogueChecks, InterfacesThatCannotBuildOrInstallAreLeftOut)
{
    TempDir dir;
    catalogue::BuildOptions options;
    options.include_dir = make_include(dir, kClashingInterfaces);
    options.output = dir.file("checked.csv");
    options.policy = QUORLIN_TOOLS_POLICY;
    catalogue::BuildReport report;
    std::string error;
    ASSERT_TRUE(catalogue::build_catalogue(options, report, error)) << error;
    // t_levels uses a level; t_cron, t_joins (through its attribute) and
    // t_mta (through the attribute's member exim_exec_t) clash with the
    // policy; t_dri and t_cardmgr with each other.
    EXPECT_EQ(names_in(options.output), (std::vector<std::string>{"t_fine"}));
    EXPECT_EQ(report.checked_policy, options.policy);
    // The four counts account for the whole input: 1 + 1 + 3 + 2 interfaces are left out, and the
    // eighth is t_fine.
    EXPECT_EQ(report.uses_levels, 1u);
    EXPECT_EQ(report.undefined_calls, 1u);  // t_undefined
    EXPECT_EQ(report.clashes_with_policy, 3u);
    EXPECT_EQ(report.clashes_in_catalogue, 2u);

    // Without a policy t_cron still clashes with itself for two callers, and
    // the members of mta_exec_type are not known.
    options.policy.clear();
    options.output = dir.file("unchecked.csv");
    // The same report goes in again with the numbers of the first build still in it. The 0
    // expected below for clashes_with_policy, after 3 above, holds only if the build starts its
    // counts afresh.
    ASSERT_TRUE(catalogue::build_catalogue(options, report, error)) << error;
    // t_joins is back: without a policy there are no type rules of its attribute that it could
    // clash with.
    EXPECT_EQ(names_in(options.output), (std::vector<std::string>{"t_fine", "t_joins"}));
    EXPECT_EQ(report.uses_levels, 1u);
    // This is t_mta. The target of its rule is an attribute, and with no members to put in its
    // place the rule cannot be compared with others, so the interface is left out rather than let
    // through.
    EXPECT_EQ(report.unknown_attribute_rules, 1u);
    EXPECT_EQ(report.clashes_with_policy, 0u);
    // t_cron joins t_dri and t_cardmgr here. Its rule fixes the source crond_t and the target
    // anacron_exec_t and makes the caller the result, so two callers would ask for two results for
    // the same source, target and class.
    EXPECT_EQ(report.clashes_in_catalogue, 3u);
}

// The policy of the machine, as quorlin-catalogue and the review find it and
// as the scripts find it (scripts/installed-policy.sh): the same file.
TEST(CatalogueChecks, ThePolicyOfTheMachine)
{
    namespace fs = std::filesystem;
    // Each row is laid out in a fresh folder that stands for /etc/selinux and is put to both the
    // C++ function and the shell function. A row fills either policy or why; the reason is
    // compared only where there is no policy, and only for the C++ function.
    struct Case {
        const char* name;
        const char* config;  // nullptr: no config file
        std::vector<std::string> files;  // below the folder; "dir/" a folder, "a -> b" a link
        std::string policy;  // below the folder; "" for none
        std::string why;     // a part of the reason when there is none
    };
    const std::string mine = "mine/policy/";
    // In the second row the commented and the indented SELINUXTYPE=other do not count, though the
    // indented one comes last; mine replaces default. Of its files 33 beats 31 and 9, while
    // policy.33.bak, the bare "policy.", the folder policy.40 and the higher numbers of other
    // types are passed over. In the third row 10 beats 9, which a comparison as text would turn
    // round, and the carriage return is not part of the type. In the fourth the links 40 and 41
    // lead nowhere, so 32 wins.
    const Case cases[] = {
        {"no config", nullptr, {}, "", "cannot read "},
        {"the last SELINUXTYPE counts, trailing blanks dropped",
         "# SELINUXTYPE=other\nSELINUX=permissive\nSELINUXTYPE=default\n  SELINUXTYPE=other\nSELINUXTYPE=mine \t\n",
         {mine + "policy.9", mine + "policy.31", mine + "policy.33", mine + "policy.33.bak", mine + "policy.",
          mine + "policy.40/", "default/policy/policy.34", "other/policy/policy.35"},
         mine + "policy.33", ""},
        {"numbers, not text", "SELINUXTYPE=mine\r\n", {mine + "policy.9", mine + "policy.10", mine + "policy.009"},
         mine + "policy.10", ""},
        {"a link to a file counts, a dangling one does not", "SELINUXTYPE=mine",
         {mine + "policy.31", mine + "policy.32 -> policy.31", mine + "policy.40 -> policy.none",
          mine + "policy.41 -> policy.none"},
         mine + "policy.32", ""},
        {"no policy.N", "SELINUXTYPE=mine\n", {mine + "policy.x", mine + "policy.33.bak"}, "", "no binary policy"},
        {"no type", "SELINUX=disabled\n", {"default/policy/policy.33"}, "", "SELINUXTYPE"},
        {"an empty type", "SELINUXTYPE=mine\nSELINUXTYPE=\n", {mine + "policy.33"}, "", "SELINUXTYPE"},
        {"a type that climbs", "SELINUXTYPE=..\n", {"policy/policy.33"}, "", "SELINUXTYPE"},
        {"a type with a slash", "SELINUXTYPE=mine/../mine\n", {mine + "policy.33"}, "", "SELINUXTYPE"},
    };
    const std::string script = std::string(QUORLIN_SOURCE_DIR) + "/scripts/installed-policy.sh";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.config)
            write_file(dir.file("config"), c.config);
        for (const std::string& f : c.files) {
            // For a plain name find gives npos, and substr(0, npos) is the whole name. For
            // "policy.32 -> policy.31" path takes the part before the arrow, and arrow + 4 steps
            // over the four characters of " -> ". The link target stays relative, so it is looked
            // up in the folder of the link.
            const std::size_t arrow = f.find(" -> ");
            const std::string path = dir.file(f.substr(0, arrow));
            fs::create_directories(fs::path(path).parent_path());
            if (f.ends_with("/"))
                fs::create_directories(path);
            else if (arrow != std::string::npos)
                fs::create_symlink(f.substr(arrow + 4), path);
            else
                write_file(path, "");
        }
        // An empty want means no policy for both sides: the C++ function returns an empty string,
        // and the script prints nothing and ends with 1.
        const std::string want = c.policy.empty() ? "" : dir.file(c.policy);
        std::string why;
        EXPECT_EQ(policy::find_installed_policy(dir.path(), why), want);
        if (!c.why.empty()) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }

        std::string out;
        // bash -c gives the first word after its command to $0 and the second to $1, so the script
        // is sourced from $0 and the folder is the argument of installed_policy. Passing both as
        // words keeps their text out of the command itself.
        const int status = toolstest::run_shell(
            "bash -c '. \"$0\" && installed_policy \"$1\"' " + quoted(script) + " " + quoted(dir.path()), &out);
        EXPECT_EQ(out, want.empty() ? "" : want + "\n");
        EXPECT_EQ(status, want.empty() ? 1 : 0);
    }
}

TEST(CatalogueChecks, TheProgramSaysWhetherItChecked)
{
    TempDir dir;
    const std::string include = make_include(dir, kClashingInterfaces);
    const std::string bin = quoted(QUORLIN_CATALOGUE_BIN);
    const std::string base = bin + " --include-dir " + quoted(include) + " --output " + quoted(dir.file("out.csv"));
    std::string out;

    // A given policy is checked against, with no program of setools:
    // PATH holds none.
    const std::string no_setools = "PATH=/usr/bin:/bin ";
    // The PATH assignment stands in front of the command and so holds for this run alone; the
    // later runs use the PATH of the test.
    ASSERT_EQ(toolstest::run_shell(no_setools + base + " --policy " + quoted(QUORLIN_TOOLS_POLICY), &out), 0) << out;
    EXPECT_NE(out.find(std::string("checked against ") + QUORLIN_TOOLS_POLICY), std::string::npos) << out;
    EXPECT_NE(out.find("3 with type transitions that clash with the checked policy's"), std::string::npos) << out;
    EXPECT_EQ(out.find("NOT checked"), std::string::npos) << out;

    // Building unchecked on request is a success, but it has to be announced together with its
    // reason.
    EXPECT_EQ(toolstest::run_shell(base + " --no-policy", &out), 0) << out;
    EXPECT_NE(out.find("warning: the catalogue is NOT checked against an installed policy (--no-policy was given)"),
              std::string::npos)
        << out;
    // 64 is EX_USAGE of sysexits.h: the contradiction is an error of the command line, while a
    // policy that fails to load gives 1 below.
    EXPECT_EQ(toolstest::run_shell(base + " --no-policy --policy x", &out), 64) << out;

    // A policy given that cannot be read fails.
    write_file(dir.file("out.csv"), "earlier\n");
    write_file(dir.file("p"), "not a policy\n");
    EXPECT_EQ(toolstest::run_shell(base + " --policy " + quoted(dir.file("p")), &out), 1) << out;
    EXPECT_NE(out.find("error: cannot read " + dir.file("p") + " (not a binary policy that libsepol can read)"),
              std::string::npos)
        << out;
    // The known text put there before the run shows that a failed build leaves an earlier
    // catalogue as it was, neither emptied nor replaced.
    EXPECT_EQ(read_file(dir.file("out.csv")), "earlier\n");
}

TEST(CatalogueChecks, AnInstalledPolicyThatCannotBeReadIsReportedAndTheCatalogueBuiltUnchecked)
{
    // /etc/selinux replaced by a folder whose policy is no policy, in a
    // private mount namespace.
    TempDir dir;
    const std::string include = make_include(dir, kClashingInterfaces);
    std::filesystem::create_directories(dir.file("etc/mine/policy"));
    // config names the type mine, which leads to mine/policy/policy.33. The search therefore
    // succeeds, and it is the reading that fails.
    write_file(dir.file("etc/config"), "SELINUXTYPE=mine\n");
    write_file(dir.file("etc/mine/policy/policy.33"), "broken\n");
    std::string out;
    // Running "unshare -m true" first finds out whether a mount namespace can be had at all, which
    // being root does not settle in a container. The folder must exist because a bind mount needs
    // a mount point.
    if (geteuid() != 0 || toolstest::run_shell("unshare -m true", &out) != 0 ||
        !std::filesystem::is_directory("/etc/selinux"))
        GTEST_SKIP() << "needs root, a private mount namespace and /etc/selinux";
    // The inner quoted() calls protect single words, the outer one makes the whole script one
    // argument of sh -c. Private propagation keeps the mount from reaching the machine's own
    // /etc/selinux, and && keeps the program from running on the real folder if the mount fails.
    const std::string cmd = "unshare -m --propagation private sh -c " +
                            quoted("mount --bind " + quoted(dir.file("etc")) + " /etc/selinux && " +
                                   quoted(QUORLIN_CATALOGUE_BIN) + " --include-dir " + quoted(include) +
                                   " --output " + quoted(dir.file("out.csv")));
    // Status 0 here, against 1 when --policy names a file that is no policy: a policy the program
    // finds by itself costs only the check when it cannot be read.
    ASSERT_EQ(toolstest::run_shell(cmd, &out), 0) << out;
    EXPECT_NE(out.find("NOT checked against an installed policy (cannot read /etc/selinux/mine/policy/policy.33 (not a "
                       "binary policy that libsepol can read))"),
              std::string::npos)
        << out;
    EXPECT_NE(read_file(dir.file("out.csv")).find(",t_fine,"), std::string::npos);
}

TEST(CatalogueChecks, WithoutAnInstalledPolicyItSaysSo)
{
    // /etc/selinux hidden by an empty folder in a private mount namespace.
    TempDir dir;
    const std::string include = make_include(dir, kClashingInterfaces);
    // With nothing in this folder the config file itself is missing, so the search ends before any
    // type is known.
    std::filesystem::create_directories(dir.file("empty"));
    std::string out;
    const std::string cmd = "unshare -m --propagation private sh -c " +
                            quoted("mount --bind " + quoted(dir.file("empty")) + " /etc/selinux && " +
                                   quoted(QUORLIN_CATALOGUE_BIN) + " --include-dir " + quoted(include) +
                                   " --output " + quoted(dir.file("out.csv")));
    if (geteuid() != 0 || toolstest::run_shell("unshare -m true", &out) != 0 ||
        !std::filesystem::is_directory("/etc/selinux"))
        GTEST_SKIP() << "needs root, a private mount namespace and /etc/selinux";
    ASSERT_EQ(toolstest::run_shell(cmd, &out), 0) << out;
    EXPECT_NE(out.find("NOT checked against an installed policy (cannot read /etc/selinux/config)"),
              std::string::npos)
        << out;
    // The same two names that build_catalogue gives with an empty policy in the first test.
    EXPECT_EQ(names_in(dir.file("out.csv")), (std::vector<std::string>{"t_fine", "t_joins"}));
}

TEST(CatalogueLimits, AnInterfaceFileThatMakesM4LoopOrEatMemoryStopsTheBuild)
{
    struct Case {
        const char* name;
        std::string file;
        std::string text;
        catalogue::Limits limits;
        std::string message;
    };
    // spin_forever only defines its loop when it is expanded, so the message can name the
    // interface; grow_more runs at the top level, while the file is read, and the message names
    // the file alone. Its argument doubles from 16 characters, so 22 doublings would make 64 MiB.
    // That row allows 30 s so that memory runs out before time, and the first row allows 1 s with
    // 1ul << 30 for the opposite.
    const Case cases[] = {
        {"a body that loops when it is called", "kernel/spin.if",
         "interface(`spin_read',`allow $1 a_t:file read;')\n"
         "interface(`spin_forever',`define(`spin_again',`spin_again()')spin_again()')\n",
         {1, 1ul << 30, 64ul << 20}, "m4 went over its limit of 1 s of CPU time expanding spin_forever of the interface file "},
        {"a file whose text eats memory as m4 reads it", "apps/grow.if",
         "define(`grow_more',`grow_more($1$1)')grow_more(`0123456789abcdef')\n",
         {30, 64ul << 20, 64ul << 20}, "m4 went over its limit of 64 MiB of memory reading the interface file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        catalogue::BuildOptions options;
        // ok.if alone would build, so the failure comes from the other file, and the missing
        // output shows that one bad file stops the whole catalogue instead of being skipped.
        options.include_dir = make_include(
            dir, {{"kernel/ok.if", "interface(`ok_read',`allow $1 ok_t:file read;')\n"}, {c.file, c.text}});
        options.output = dir.file("out.csv");
        options.m4_limits = c.limits;
        catalogue::BuildReport report;
        std::string error;
        EXPECT_FALSE(catalogue::build_catalogue(options, report, error));
        EXPECT_EQ(error, c.message + options.include_dir + "/" + c.file);
        EXPECT_FALSE(toolstest::file_exists(options.output));
    }
}

TEST(CatalogueFolders, AnUnreadableFolderIsAnError)
{
    TempDir dir;
    const std::string include = make_include(
        dir, {{"kernel/ok.if", "interface(`ok_read',`allow $1 ok_t:file read;')\n"},
              {"apps/private/hidden.if", "interface(`hidden_read',`allow $1 hidden_t:file read;')\n"}});
    const std::string hidden = include + "/apps/private";
    ASSERT_EQ(chmod(hidden.c_str(), 0), 0);
    // Root reads it all the same: without the capabilities that override
    // the mode bits it does not.
    std::string prefix;
    std::string out;
    // A program started by root gets its capabilities from the inheritable and the bounding set,
    // so both have to lose the two that override modes. For other users the prefix stays empty.
    if (geteuid() == 0) {
        prefix = "setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search ";
        // Tried with "true" first, so that a refusal by setpriv is not taken for a failure of the
        // catalogue program.
        if (toolstest::run_shell(prefix + "true", &out) != 0) {
            chmod(hidden.c_str(), 0755);
            GTEST_SKIP() << "setpriv cannot drop capabilities here: " << out;
        }
    }
    const std::string output = dir.file("out.csv");
    const int status = toolstest::run_shell(prefix + quoted(QUORLIN_CATALOGUE_BIN) + " --no-policy --include-dir " +
                                                quoted(include) + " --output " + quoted(output),
                                            &out);
    // The mode goes back before the checks, as it does before the skip above, so that no way out
    // of the test leaves an unreadable folder behind.
    chmod(hidden.c_str(), 0755);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("error: cannot read the folder " + hidden + ": Permission denied"), std::string::npos) << out;
    EXPECT_FALSE(toolstest::file_exists(output));
}

}  // namespace
