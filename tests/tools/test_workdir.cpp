// The working-directory preparation, and the desktop entry and polkit action
// that start the launcher through pkexec.
#include "tests/tools/helpers.h"
#include "tools/catalogue/stamp.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using toolstest::file_exists;
using toolstest::quoted;
using toolstest::read_file;
using toolstest::TempDir;

namespace {

// Runs the script on DIR with the freshly built program and the fixture
// headers, without a policy check (the fixture types are in no policy).
int prepare(const std::string& dir, std::string* output, const std::string& include_dir = "")
{
    const std::string env = "QUORLIN_CATALOGUE=" + quoted(QUORLIN_CATALOGUE_BIN) + " QUORLIN_INCLUDE_DIR=" +
                            quoted(include_dir.empty() ? toolstest::fixture_include_dir() : include_dir) +
                            " QUORLIN_POLICY= ";
    return toolstest::run_shell(env + "bash " + quoted(QUORLIN_PREPARE_SCRIPT) + " " + quoted(dir), output);
}

TEST(PrepareWorkdir, BuildsTheCatalogueAndAnEmptyLogOnlyWhenMissing)
{
    TempDir tmp;
    const std::string dir = tmp.file("work/quorlin");
    std::string out;
    ASSERT_EQ(prepare(dir, &out), 0) << out;
    const std::string catalogue = read_file(dir + "/dravik_interface.csv");
    EXPECT_NE(catalogue.find("kernel,files,files_read_etc_files,allow $1 etc_t:file "), std::string::npos);
    EXPECT_TRUE(file_exists(dir + "/audit_log_mine_must_be_here"));
    EXPECT_EQ(read_file(dir + "/audit_log_mine_must_be_here"), "");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second run keeps what is there.
    toolstest::write_file(dir + "/dravik_interface.csv", "a,b,mine,allow $1 x_t:file { read };,\n");
    toolstest::write_file(dir + "/audit_log_mine_must_be_here", "type=AVC msg=audit(1.0:1): avc: denied\n");
    ASSERT_EQ(prepare(dir, &out), 0) << out;
    EXPECT_EQ(read_file(dir + "/dravik_interface.csv"), "a,b,mine,allow $1 x_t:file { read };,\n");
    EXPECT_EQ(read_file(dir + "/audit_log_mine_must_be_here"), "type=AVC msg=audit(1.0:1): avc: denied\n");
}

// The stamp that quorlin-catalogue writes is what prepare-workdir reads: a
// current one leads to no rebuild, a newer header to one; a rebuild that
// fails keeps the catalogue, and the dialog's start sentence says so.
TEST(PrepareWorkdir, ReadsTheStampThatQuorlinCatalogueWrites)
{
    TempDir tmp;
    const std::string dir = tmp.file("quorlin");
    const std::string csv = dir + "/dravik_interface.csv";
    std::filesystem::copy(toolstest::fixture_include_dir(), tmp.file("include"),
                          std::filesystem::copy_options::recursive);
    std::string out;
    ASSERT_EQ(prepare(dir, &out, tmp.file("include")), 0) << out;
    const std::string built = read_file(csv);
    ASSERT_FALSE(built.empty()) << out;
    EXPECT_EQ(catalogue::start_sentence(csv),
              "The interface catalogue is not checked against an installed policy: install selinux-policy-default "
              "and start quorlin again.");

    ASSERT_EQ(prepare(dir, &out, tmp.file("include")), 0) << out;
    EXPECT_EQ(out.find("rebuilding"), std::string::npos) << out;

    // A header of a later package version.
    ASSERT_EQ(toolstest::run_shell("touch -d '+1 day' " + quoted(tmp.file("include/kernel/files.if")), &out), 0);
    ASSERT_EQ(prepare(dir, &out, tmp.file("include")), 0) << out;
    EXPECT_NE(out.find("rebuilding the interface catalogue: the policy or the interface files are newer than it"),
              std::string::npos) << out;
    EXPECT_EQ(read_file(csv), built);

    // The headers gone: the rebuild fails, the old catalogue stays.
    std::filesystem::remove(csv + ".stamp");
    std::filesystem::create_directory(tmp.file("no-headers"));
    ASSERT_EQ(prepare(dir, &out, tmp.file("no-headers")), 0) << out;
    EXPECT_EQ(read_file(csv), built);
    const std::string reason = "no interface files (*.if) below " + tmp.file("no-headers");
    EXPECT_NE(out.find("could not be rebuilt (" + reason + "); the old one is kept"), std::string::npos) << out;
    EXPECT_EQ(catalogue::start_sentence(csv),
              "The interface catalogue could not be rebuilt (" + reason + "); the old one is used.");
}

TEST(PrepareWorkdir, WithoutInterfaceFilesItSaysSoAndStillPreparesTheLog)
{
    TempDir tmp;
    std::string out;
    ASSERT_EQ(prepare(tmp.file("work"), &out, tmp.file("no-headers")), 0) << out;
    EXPECT_NE(out.find("could not be built"), std::string::npos) << out;
    EXPECT_FALSE(file_exists(tmp.file("work/dravik_interface.csv")));
    EXPECT_TRUE(file_exists(tmp.file("work/audit_log_mine_must_be_here")));
    EXPECT_EQ(toolstest::run_shell("bash " + quoted(QUORLIN_PREPARE_SCRIPT), &out), 64);
}

TEST(DesktopStart, EntryActionAndLauncherAgree)
{
    const std::string dist = QUORLIN_DIST_BUILD_DIR;
    const std::string launcher = QUORLIN_LAUNCHER_PATH;
    const std::string desktop = read_file(dist + "/quorlin.desktop");
    const std::string policy = read_file(dist + "/org.quorlin.policy");
    const std::string launch = read_file(dist + "/quorlin-launch");
    ASSERT_FALSE(desktop.empty());
    ASSERT_FALSE(policy.empty());
    ASSERT_FALSE(launch.empty());

    // pkexec finds the action by the program it is asked to run, and gives
    // it the display only when the action allows a GUI.
    EXPECT_NE(desktop.find("\nExec=pkexec " + launcher + "\n"), std::string::npos) << desktop;
    EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + launcher + "</annotate>"),
              std::string::npos);
    EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>"),
              std::string::npos);
    for (const std::string* text : {&desktop, &policy, &launch})
        EXPECT_EQ(text->find("@QUORLIN_"), std::string::npos) << "unconfigured placeholder in\n" << *text;

    // What the launcher does is run by tests/app/launcher.sh, configured
    // with stand-in programs; here only the installed one is read.
    std::string out;
    EXPECT_EQ(toolstest::run_shell("bash -n " + quoted(dist + "/quorlin-launch"), &out), 0) << out;
    if (toolstest::run_shell("command -v xmllint", &out) == 0) {
        EXPECT_EQ(toolstest::run_shell("xmllint --noout " + quoted(dist + "/org.quorlin.policy"), &out), 0) << out;
    }
    if (toolstest::run_shell("command -v desktop-file-validate", &out) == 0) {
        EXPECT_EQ(toolstest::run_shell("desktop-file-validate " + quoted(dist + "/quorlin.desktop"), &out), 0)
            << out;
    }
}

}  // namespace
