// Reading the interface files, their documentation and build.conf, and the
// private temporary folder of the catalogue build and the review.
#include "tests/tools/helpers.h"
#include "tools/catalogue/m4.h"
#include "tools/catalogue/sources.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using catalogue::parse_interface_file;

namespace {

// Each documentation block must attach to the definition right after it and to no other, so three
// definitions with different blocks share one text: one has an optional parameter, one an unused
// parameter, and one has no block at all.
TEST(Sources, DefinitionsWithTheirDocumentedParameters)
{
    // In x_read the second parameter occurs only inside the ifelse call and its quoted branch. In
    // x_role a $9 stands behind a comment sign. x_old names $0 and $* before its only numbered
    // parameter.
    const std::string text =
        "## <summary>Module.</summary>\n"
        "########################################\n"
        "## <param name=\"domain\">\n"
        "##\t<summary>Domain.</summary>\n"
        "## </param>\n"
        "## <param name=\"name\" optional=\"true\">\n"
        "## </param>\n"
        "#\n"
        "interface(`x_read',`\n"
        "\tallow $1 x_t:file read;\n"
        "\tifelse(`$2',`',`',`type_transition $1 x_t:file y_t \"$2\";')\n"
        "')\n"
        "\n"
        "## <param name=\"role\" unused=\"true\">\n"
        "## </param>\n"
        "## <param name=\"domain\">\n"
        "## </param>\n"
        "template(`x_role',`\n"
        "\t# not $9: a comment\n"
        "\trole system_r types $2;\n"
        "')\n"
        "\n"
        "interface(`x_old',`\n"
        "\trefpolicywarn(`$0($*) has been deprecated, use x_read() instead.')\n"
        "\tx_read($1)\n"
        "')\n";
    const auto defs = parse_interface_file(text, "apps", "x");
    // Stops the test here on a wrong count, because the checks below index up to defs[2].
    ASSERT_EQ(defs.size(), 3u);

    EXPECT_EQ(defs[0].name, "x_read");
    EXPECT_EQ(defs[0].layer, "apps");
    EXPECT_EQ(defs[0].module, "x");
    EXPECT_FALSE(defs[0].is_template);
    EXPECT_EQ(defs[0].documented_params, 1);  // the optional name does not count
    // Counts both the domain and the optional name, whereas documented_params above counts just
    // the one that must be passed.
    EXPECT_EQ(defs[0].documented_total, 2);
    EXPECT_EQ(defs[0].highest_param, 2);
    EXPECT_FALSE(defs[0].deprecated);

    EXPECT_EQ(defs[1].name, "x_role");
    EXPECT_TRUE(defs[1].is_template);
    EXPECT_EQ(defs[1].documented_params, 2);  // an unused first parameter still has to be passed
    EXPECT_EQ(defs[1].highest_param, 2);      // comments do not count

    // The value -1 means that no parameter documentation was found. The two parameters documented
    // for x_role just before must not carry over.
    EXPECT_EQ(defs[2].documented_params, -1);  // undocumented
    // Neither $0 nor $* is a numbered parameter, so the $1 passed on to x_read decides.
    EXPECT_EQ(defs[2].highest_param, 1);
    EXPECT_TRUE(defs[2].deprecated);
}

// The lists are compared as whole vectors, so the order of the definitions counts as well as their
// content, and each definition takes two elements, "-D" and the name.
TEST(Sources, M4DefinitionsFollowBuildConf)
{
    // DIRECT_INITRC stands before SYSTEMD here, but its definition comes after init_systemd in the
    // expected list, so the order is not that of the file. NAME and the empty CUSTOM_BUILDOPT add
    // nothing.
    const std::string debian =
        "# comment\n"
        "TYPE ?= mcs\n"
        "NAME ?= default\n"
        "DISTRO ?= debian\n"
        "DIRECT_INITRC ?= y\n"
        "SYSTEMD ?= y\n"
        "CUSTOM_BUILDOPT ?= \n"
        "override UBAC := y\n"
        "override MLS_SENS := 16\n"
        "override MLS_CATS := 1024\n"
        "override MCS_CATS := 1024\n";
    EXPECT_EQ(catalogue::m4_definitions_from_build_conf(debian),
              (std::vector<std::string>{"-D", "enable_mcs", "-D", "distro_debian", "-D", "init_systemd", "-D",
                                        "direct_sysadm_daemon", "-D", "enable_ubac", "-D", "mls_num_sens=16", "-D",
                                        "mls_num_cats=1024", "-D", "mcs_num_cats=1024"}));

    // ?= keeps the first value, override wins over later plain assignments,
    // += appends, and missing settings take the Makefile's defaults.
    const std::string other =
        "TYPE ?= mls\nTYPE ?= mcs\noverride UBAC := n\nUBAC = y\nCUSTOM_BUILDOPT = a\nCUSTOM_BUILDOPT += b\n";
    // TYPE stays mls although mcs follows, and UBAC stays n although y follows, so no enable_ubac
    // appears. CUSTOM_BUILDOPT becomes "a b" and gives one definition for each word. The three
    // numbers are not set in this text and come out as 16, 1024 and 1024.
    EXPECT_EQ(catalogue::m4_definitions_from_build_conf(other),
              (std::vector<std::string>{"-D", "enable_mls", "-D", "a", "-D", "b", "-D", "mls_num_sens=16", "-D",
                                        "mls_num_cats=1024", "-D", "mcs_num_cats=1024"}));
}

TEST(Sources, ScanFindsEveryInterfaceFileAndNamesLayerAndModule)
{
    catalogue::SourceTree tree;
    std::string error;
    ASSERT_TRUE(catalogue::scan_sources(toolstest::fixture_include_dir(), tree, error)) << error;
    ASSERT_EQ(tree.interface_files.size(), 3u);
    // The first and the last file are checked by position, so the scan must return the files in a
    // fixed order, with apps before system.
    EXPECT_TRUE(tree.interface_files[0].ends_with("/apps/demo.if"));
    EXPECT_TRUE(tree.interface_files[2].ends_with("/system/logging.if"));
    EXPECT_EQ(tree.support_files.size(), 4u);
    // front() on an empty vector is undefined, so the test has to stop here if nothing was found.
    ASSERT_FALSE(tree.interfaces.empty());
    EXPECT_EQ(tree.interfaces.front().layer, "apps");
    EXPECT_EQ(tree.interfaces.front().module, "demo");
    EXPECT_EQ(tree.interfaces.front().name, "demo_user_template");
    EXPECT_TRUE(tree.type_names.count("etc_runtime_t"));
    // The set holds full type names, so the same name without its _t ending must not be found.
    EXPECT_FALSE(tree.type_names.count("etc_runtime"));
}

// The steps build on each other: each one removes the cause of the failure before it, so that the
// scan gets one check further and reports the next thing that is lacking.
TEST(Sources, ScanFailsClearlyWithoutInterfaceOrSupportFiles)
{
    toolstest::TempDir dir;
    catalogue::SourceTree tree;
    std::string error;

    EXPECT_FALSE(catalogue::scan_sources(dir.file("missing"), tree, error));
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;

    EXPECT_FALSE(catalogue::scan_sources(dir.path(), tree, error));
    EXPECT_NE(error.find("no interface files"), std::string::npos) << error;

    // One valid interface file gets the scan past the "no interface files" error, and it then
    // stops at the support files.
    std::filesystem::create_directories(dir.file("kernel"));
    toolstest::write_file(dir.file("kernel/a.if"), "interface(`a_x',`allow $1 a_t:file read;')\n");
    EXPECT_FALSE(catalogue::scan_sources(dir.path(), tree, error));
    EXPECT_NE(error.find("no support files"), std::string::npos) << error;
}

TEST(TempFolder, PrivateBelowTmpdirAndRemovedWithItsContent)
{
    toolstest::TempDir tmp;
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer that getenv returned. After this, saved
    // serves only to tell an unset variable from an empty one.
    const std::string before = saved ? saved : "";
    ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
    std::string path;
    {
        // Lives in an inner block so that its destructor has run before the check that the folder
        // is gone.
        const catalogue::TempFolder folder("quorlin-x");
        path = folder.path();
        EXPECT_EQ(folder.note(), "");
        ASSERT_TRUE(path.starts_with(tmp.file("quorlin-x-"))) << path;
        // Compares only the length: the six X stand for the random characters at the end of the
        // name.
        EXPECT_EQ(path.size(), tmp.file("quorlin-x-XXXXXX").size()) << path;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask 07777 also takes in the set-user-ID, set-group-ID and sticky bits, so the mode
        // must be exactly 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // Nested content shows that the removal is recursive, since a plain rmdir would fail on a
        // folder that is not empty.
        std::filesystem::create_directories(path + "/a/b");
        toolstest::write_file(path + "/a/b/c", "x");
    }
    EXPECT_FALSE(toolstest::file_exists(path));

    // A TMPDIR that is no folder: the fallback (/tmp unless given), and why.
    {
        toolstest::TempDir fallback;
        ASSERT_EQ(setenv("TMPDIR", tmp.file("missing").c_str(), 1), 0);
        const catalogue::TempFolder folder("quorlin-x", fallback.path());
        EXPECT_EQ(folder.note(), "TMPDIR " + tmp.file("missing") + " is not safe (" + tmp.file("missing") +
                                     " does not exist); using " + fallback.path());
        EXPECT_TRUE(folder.path().starts_with(fallback.file("quorlin-x-"))) << folder.path();
    }
    // Puts the environment back for the tests that run later in this process, removing the
    // variable if it was not set before.
    if (saved)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
