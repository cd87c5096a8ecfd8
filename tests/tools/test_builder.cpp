// The catalogue builder on the fixture interfaces, and the program around it.
#include "tools/catalogue/builder.h"
#include "tests/tools/helpers.h"

#include "generator/catalogue/readers.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using toolstest::lines_of;
using toolstest::quoted;
using toolstest::read_file;
using toolstest::TempDir;

namespace {

// The commas on both sides make the match exact: ",files_etc_filetrans," does not pick up lines of
// files_etc_filetrans_etc_runtime. The order of the file is kept, so comparing the result with a
// list also checks the order of the lines.
std::vector<std::string> lines_named(const std::vector<std::string>& lines, const std::string& name)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.find("," + name + ",") != std::string::npos)
            out.push_back(line);
    return out;
}

// One build of the fixture catalogue serves every test of the suite. The tests treat the shared
// options, report and lines as read-only; one that needs another build copies the options and
// changes the copy, as NestedRulesOnRequest does.
class FixtureCatalogue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        options_ = new catalogue::BuildOptions;
        options_->include_dir = toolstest::fixture_include_dir();
        options_->output = dir_->file("dravik_interface.csv");
        options_->batch = 3;  // several m4 processes even for the small fixture
        report_ = new catalogue::BuildReport;
        std::string error;
        // The outcome is stored here and asserted in SetUp, so a failed build shows up as a
        // failure of each test, with the builder's message.
        ok_ = catalogue::build_catalogue(*options_, *report_, error);
        error_ = new std::string(error);
        // The lines come from the written file and not from the report, so the tests judge what a
        // reader of the catalogue would get.
        lines_ = new std::vector<std::string>(lines_of(read_file(options_->output)));
    }
    // Frees in the reverse order of creation. SetUpTestSuite assigns every pointer anew, so a
    // repeated run of the suite does not touch the freed objects.
    static void TearDownTestSuite()
    {
        delete lines_;
        delete error_;
        delete report_;
        delete options_;
        delete dir_;
    }
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the bodies may rely
    // on a finished catalogue and a filled report.
    void SetUp() override { ASSERT_TRUE(ok_) << *error_; }

    static TempDir* dir_;
    static catalogue::BuildOptions* options_;
    static catalogue::BuildReport* report_;
    static bool ok_;
    static std::string* error_;
    static std::vector<std::string>* lines_;
};

TempDir* FixtureCatalogue::dir_ = nullptr;
catalogue::BuildOptions* FixtureCatalogue::options_ = nullptr;
catalogue::BuildReport* FixtureCatalogue::report_ = nullptr;
bool FixtureCatalogue::ok_ = false;
std::string* FixtureCatalogue::error_ = nullptr;
std::vector<std::string>* FixtureCatalogue::lines_ = nullptr;

TEST_F(FixtureCatalogue, InterfaceWithNestedMacrosAndANestedInterface)
{
    // read_files_pattern and the permission sets are expanded; the rule of
    // files_search_etc stays with files_search_etc and adds nothing here,
    // because the same permissions come with the interface's own dir rule.
    EXPECT_EQ(lines_named(*lines_, "files_read_etc_files"),
              (std::vector<std::string>{
                  "kernel,files,files_read_etc_files,allow $1 etc_t:dir { getattr search open };,",
                  "kernel,files,files_read_etc_files,allow $1 etc_t:file { getattr open read lock ioctl };,",
                  "kernel,files,files_read_etc_files,allow $1 etc_t:lnk_file { getattr read };,",
              }));
    // The nested interface's permissions on etc_t:dir, getattr search open, equal those in the
    // caller's own dir rule above. That is why files_read_etc_files has no "class :dir" line.
    EXPECT_EQ(lines_named(*lines_, "files_search_etc"),
              (std::vector<std::string>{"kernel,files,files_search_etc,allow $1 etc_t:dir { getattr search open };,"}));
}

// A requirement line has "class :" where a rule line has "allow $1 type:", so it names a class and
// permissions but no target. The nested interface's dir permissions appear here in that form;
// NestedRulesOnRequest expects the same permissions as a rule on etc_t instead.
TEST_F(FixtureCatalogue, MultiStatementBodyWithRequirementLines)
{
    // Own rules for $1 (the tunable's included) become rule lines; the rule
    // for syslogd_t, the nested interface, the optional block and the
    // permission that looks like a type become requirement lines.
    EXPECT_EQ(lines_named(*lines_, "logging_send_msg"),
              (std::vector<std::string>{
                  "system,logging,logging_send_msg,allow $1 devlog_t:sock_file { getattr write };,",
                  "system,logging,logging_send_msg,allow $1 syslogd_t:unix_dgram_socket { sendto };,",
                  "system,logging,logging_send_msg,allow $1 devlog_t:file { getattr open map read execute ioctl "
                  "execute_no_trans };,",
                  "system,logging,logging_send_msg,class :process { signull };,",
                  "system,logging,logging_send_msg,class :dir { getattr search open };,",
                  "system,logging,logging_send_msg,class :fd { use };,",
                  "system,logging,logging_send_msg,class :file execute_no_trans;,",
              }));
    // gen_require blocks and the optional block's types are left out.
    for (const std::string& line : *lines_) {
        // The whole line is searched, name column included, and for every interface of the
        // catalogue. A fixture interface that is written and has "require" or "dontaudit" in its
        // name would therefore fail here, even if its rules were right.
        EXPECT_EQ(line.find("require"), std::string::npos) << line;
        EXPECT_EQ(line.find("journald_t"), std::string::npos) << line;
        EXPECT_EQ(line.find("dontaudit"), std::string::npos) << line;
    }
}

TEST_F(FixtureCatalogue, SetsAreSplitAndMisreadRulesLeftOut)
{
    // Two types times two classes give the first four lines: etc_t with file and lnk_file, then
    // etc_runtime_t with file and lnk_file. Each carries the full permission list, so every line
    // has a single target and a single class.
    EXPECT_EQ(lines_named(*lines_, "files_read_config_sets"),
              (std::vector<std::string>{
                  "kernel,files,files_read_config_sets,allow $1 etc_t:file { getattr open read lock ioctl };,",
                  "kernel,files,files_read_config_sets,allow $1 etc_t:lnk_file { getattr open read lock ioctl };,",
                  "kernel,files,files_read_config_sets,allow $1 etc_runtime_t:file { getattr open read lock ioctl };,",
                  "kernel,files,files_read_config_sets,allow $1 etc_runtime_t:lnk_file { getattr open read lock "
                  "ioctl };,",
                  "kernel,files,files_read_config_sets,allow $1 self:capability { chown };,",
                  // "allow $1 file_type:dir" would hand the generator the type file_t.
                  "kernel,files,files_read_config_sets,class :dir { getattr search open };,",
              }));
}

TEST_F(FixtureCatalogue, TemplatesKeepOnlyWhatTheyGrantTheirFirstParameter)
{
    // name_connect stays a rule for $1 on demo_port_t, while name_bind is left as a bare class
    // requirement, with neither a source nor a target.
    EXPECT_EQ(lines_named(*lines_, "demo_client_template"),
              (std::vector<std::string>{
                  "apps,demo,demo_client_template,allow $1 demo_port_t:tcp_socket { name_connect };,",
                  "apps,demo,demo_client_template,class :tcp_socket { name_bind };,",
              }));
    // A template that declares a domain would declare it in every module that calls it.
    EXPECT_TRUE(lines_named(*lines_, "demo_user_template").empty());
}

TEST_F(FixtureCatalogue, CallsTheGeneratorCannotWriteAreLeftOut)
{
    // The generator calls files_etc_filetrans(domain,etc_runtime_t,file): it fits.
    EXPECT_EQ(lines_named(*lines_, "files_etc_filetrans"),
              (std::vector<std::string>{"kernel,files,files_etc_filetrans,allow $1 etc_t:dir { getattr search open "
                                        "lock ioctl write add_name };,"}));
    // The same call shape for an interface whose second parameter is a class.
    EXPECT_TRUE(lines_named(*lines_, "files_etc_filetrans_etc_runtime").empty());
    // Two parameters, documented or used, where the call passes one.
    EXPECT_TRUE(lines_named(*lines_, "files_rw_dirs_of").empty());
    EXPECT_TRUE(lines_named(*lines_, "files_read_undocumented").empty());
    // A name the name reader would read as "tc", a deprecated interface, and
    // one that grants nothing.
    EXPECT_TRUE(lines_named(*lines_, "files_read_Etc").empty());
    EXPECT_TRUE(lines_named(*lines_, "logging_send_msg_old").empty());
    EXPECT_TRUE(lines_named(*lines_, "files_dontaudit_getattr_etc_files").empty());

    // The 14 definitions are 7 written and 7 left out. The counters below explain six of the
    // latter: 1 unreadable name, 2 that need more arguments, 1 misfit, 1 deprecated and 1 that
    // declares. The seventh is files_dontaudit_getattr_etc_files, which grants nothing and shows
    // in none of these counters. A new fixture interface changes the first number and usually one
    // of the others.
    EXPECT_EQ(report_->definitions, 14u);
    EXPECT_EQ(report_->written, 7u);
    EXPECT_EQ(report_->unreadable_name, 1u);
    EXPECT_EQ(report_->needs_more_args, 2u);
    EXPECT_EQ(report_->arguments_misfit, 1u);
    EXPECT_EQ(report_->deprecated, 1u);
    EXPECT_EQ(report_->declares, 1u);
    // Compares the builder's own count with the lines read back from the file, so a line lost or
    // doubled on the way to the disk would show.
    EXPECT_EQ(report_->lines, lines_->size());
}

TEST_F(FixtureCatalogue, BuildConfSettingsReachM4)
{
    EXPECT_EQ(lines_named(*lines_, "logging_read_distro_logs"),
              (std::vector<std::string>{"system,logging,logging_read_distro_logs,allow $1 var_log_t:file { getattr "
                                        "open read lock ioctl };,"}));
}

TEST_F(FixtureCatalogue, EveryLineIsReadBackByTheGeneratorsReaders)
{
    // Without this check an empty catalogue would pass, since the loop would have nothing to test.
    ASSERT_FALSE(lines_->empty());
    for (const std::string& line : *lines_) {
        EXPECT_TRUE(line.ends_with(";,")) << line;
        EXPECT_EQ(line.find("  "), std::string::npos) << line;
        // A value alone is not enough: the name must also stand between commas in the line. A
        // reader that took "tc" from files_read_Etc would return a value, but ",tc," is not in
        // that line.
        const auto name = generator::read_interface_name(line);
        // Fatal, because the next check dereferences the name.
        ASSERT_TRUE(name.has_value()) << line;
        EXPECT_NE(line.find("," + *name + ","), std::string::npos) << line;
        // Rule lines pass the key test for their own target and class;
        // requirement lines pass none.
        const std::size_t allow = line.find(",allow $1 ");
        if (allow != std::string::npos) {
            // 10 is the length of ",allow $1 ", so the key starts at the target type and runs to
            // the next space. From ",allow $1 etc_t:dir { getattr" it is "etc_t:dir".
            const std::size_t key_start = allow + 10;
            const std::string key = line.substr(key_start, line.find(' ', key_start) - key_start);
            EXPECT_TRUE(generator::KeyTest(key)(line)) << line;
            EXPECT_TRUE(generator::read_permission_clause(line).has_value()) << line;
        } else {
            EXPECT_NE(line.find(",class :"), std::string::npos) << line;
            // In ",class :" the space before the colon is at offset 6. Finding the first " :" of
            // the line exactly there shows that no earlier column contains one.
            EXPECT_EQ(line.find(" :"), line.find(",class :") + 6) << line;
        }
    }
}

TEST_F(FixtureCatalogue, NestedRulesOnRequest)
{
    TempDir dir;
    // A copy, so the shared options keep their output path and the suite's catalogue is not
    // overwritten. The small batch size is kept as well.
    catalogue::BuildOptions options = *options_;
    options.output = dir.file("nested.csv");
    options.nested_rules = true;
    catalogue::BuildReport report;
    std::string error;
    ASSERT_TRUE(catalogue::build_catalogue(options, report, error)) << error;
    const auto lines = lines_of(read_file(options.output));
    const auto logging = lines_named(lines, "logging_send_msg");
    EXPECT_NE(std::find(logging.begin(), logging.end(),
                        "system,logging,logging_send_msg,allow $1 etc_t:dir { getattr search open };,"),
              logging.end());
    // The etc_t rule takes the place of the requirement line; the same dir permissions must not be
    // listed in both forms.
    EXPECT_EQ(std::find(logging.begin(), logging.end(),
                        "system,logging,logging_send_msg,class :dir { getattr search open };,"),
              logging.end());
}

TEST(CatalogueBatches, AnInterfaceThatStopsM4CostsOnlyItself)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("include/kernel"));
    // The folder "include" must exist before this copy, which creates just the last part of its
    // target path; creating include/kernel above takes care of that. The copied support files let
    // the small tree be expanded like the full fixture.
    std::filesystem::copy(toolstest::fixture_include_dir() + "/support", dir.file("include/support"));
    // m4exit(3) ends the whole m4 process in the middle of a_stop, so calls after it in the same
    // run give no output. a_two stands after a_stop on purpose: a builder that just kept what had
    // been printed so far could lose it.
    toolstest::write_file(dir.file("include/kernel/a.if"),
                          "interface(`a_one',`allow $1 one_t:file { read };')\n"
                          "interface(`a_stop',`allow $1 stop_t:file { read }; m4exit(3)')\n"
                          "interface(`a_two',`allow $1 two_t:file { read };')\n");
    catalogue::BuildOptions options;
    options.include_dir = dir.file("include");
    options.output = dir.file("out.csv");
    catalogue::BuildReport report;
    std::string error;
    ASSERT_TRUE(catalogue::build_catalogue(options, report, error)) << error;
    EXPECT_EQ(read_file(options.output), "kernel,a,a_one,allow $1 one_t:file { read };,\n"
                                         "kernel,a,a_two,allow $1 two_t:file { read };,\n");
    // The build still succeeds; the interface that stopped m4 shows up only in this counter.
    EXPECT_EQ(report.not_expanded, 1u);
}

TEST(CatalogueBatches, OutputThatM4CouldNotWriteIsAnError)
{
    // An m4 that cannot write its output (a full disk) says so if it still
    // can; either way the calls are not to blame, and no catalogue that
    // lacks them may replace the earlier one.
    const struct {
        const char* what;
        const char* driver_run;  // what the m4 stand-in does with the calls
    } cases[] = {
        {"nothing written, not even the message", "exit 1"},
        {"cut short after the first marker",
         "m4 \"$@\" | sed -n '1,/@@@[0-9]*@@@/p'; echo \"$0: write error: No space left on device\" >&2; exit 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        toolstest::write_script(dir.file("m4"), std::string("case \" $* \" in *calls-*.m4*) ") + c.driver_run +
                                                    " ;; esac\nexec m4 \"$@\"\n");
        catalogue::BuildOptions options;
        options.include_dir = toolstest::fixture_include_dir();
        options.output = dir.file("out.csv");
        options.m4 = dir.file("m4");
        // Known old content lets the last check tell an untouched file from one that was removed,
        // emptied or replaced.
        toolstest::write_file(options.output, "earlier\n");
        catalogue::BuildReport report;
        std::string error;
        // Compare a_stop above, where m4 also ends early with a non-zero status: there one
        // interface is dropped and the build succeeds. Here the whole build must fail, even in the
        // first case, where m4 gives no message.
        EXPECT_FALSE(catalogue::build_catalogue(options, report, error));
        EXPECT_NE(error.find("m4 could not write its output"), std::string::npos) << error;
        EXPECT_EQ(read_file(options.output), "earlier\n");
    }
}

TEST(CatalogueProgram, OptionsAndErrors)
{
    TempDir dir;
    std::string out;
    const std::string bin = quoted(QUORLIN_CATALOGUE_BIN);

    EXPECT_EQ(toolstest::run_shell(bin + " --help", &out), 0);
    EXPECT_NE(out.find("--include-dir"), std::string::npos);
    EXPECT_NE(out.find("--no-policy"), std::string::npos);
    EXPECT_EQ(toolstest::run_shell(bin + " --version", &out), 0);
    EXPECT_NE(out.find("quorlin-catalogue"), std::string::npos);
    // Status 64 stands for a wrong command line, here an unknown option and an option without its
    // value. A build that fails, as below, ends with 1.
    EXPECT_EQ(toolstest::run_shell(bin + " --bogus", &out), 64);
    EXPECT_EQ(toolstest::run_shell(bin + " --output", &out), 64);

    // A folder without interface files: a clear message, no output file, and
    // an earlier catalogue is left as it was.
    const std::string output = dir.file("dravik_interface.csv");
    toolstest::write_file(output, "earlier\n");
    // The folder holds nothing but the earlier catalogue, so the search for interface files comes
    // up empty.
    EXPECT_EQ(toolstest::run_shell(bin + " --include-dir " + quoted(dir.path()) + " --output " + quoted(output), &out),
              1);
    EXPECT_NE(out.find("no interface files"), std::string::npos) << out;
    EXPECT_EQ(read_file(output), "earlier\n");

    // The default output is ./dravik_interface.csv; progress goes to stderr.
    const std::string cmd = "(cd " + quoted(dir.path()) + " && " + bin + " --include-dir=" +
                            quoted(toolstest::fixture_include_dir()) + " 2>progress)";
    // stderr goes to a file in the folder, so the captured text is stdout alone and must be empty.
    // No --output is given, and the file checked next is the one that held "earlier", so the
    // default path must also replace an existing catalogue. This call also covers the
    // --include-dir=value form; the one above passes the value as a separate word.
    EXPECT_EQ(toolstest::run_shell(cmd, &out), 0) << out;
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_NE(read_file(output).find(",files_read_etc_files,allow $1 etc_t:file "), std::string::npos);
    const std::string wrote = "wrote " + std::to_string(lines_of(read_file(output)).size()) + " lines";
    EXPECT_NE(read_file(dir.file("progress")).find(wrote), std::string::npos) << read_file(dir.file("progress"));
}

TEST(CatalogueProgram, AFullTemporaryFolderNeverYieldsAShorterCatalogue)
{
    // The work folder on file systems of growing size, from one too small
    // for m4's first pass to one that holds everything: each build either
    // fails and leaves the earlier catalogue, or writes the whole catalogue.
    TempDir dir;
    const std::string bin = quoted(QUORLIN_CATALOGUE_BIN);
    // Ends with "--output " so that each run appends its own quoted path.
    const std::string args = " --no-policy --include-dir " + quoted(toolstest::fixture_include_dir()) + " --output ";
    std::string out;
    ASSERT_EQ(toolstest::run_shell(bin + args + quoted(dir.file("whole.csv")), &out), 0) << out;
    const std::string whole = read_file(dir.file("whole.csv"));
    ASSERT_FALSE(whole.empty());
    // The user is checked first, so unshare is tried only as root. Root may still be refused a
    // mount namespace, for instance in a container, hence the trial run. The reference build above
    // has been checked by then, even if the rest is skipped.
    if (geteuid() != 0 || toolstest::run_shell("unshare -m true", &out) != 0)
        GTEST_SKIP() << "needs root and a private mount namespace";
    std::filesystem::create_directories(dir.file("tmp"));
    const std::string output = dir.file("out.csv");
    int failed = 0;
    // 32 builds, from 4 to 128 KiB in steps of 4, so that space runs out at different stages of
    // the work.
    for (int kib = 4; kib <= 128; kib += 4) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        toolstest::write_file(output, "earlier\n");
        // The tmpfs is mounted in a private namespace and goes away with its processes, so every
        // round starts with an empty one and needs no unmount. TMPDIR puts the work folder on it,
        // while the output lies outside: what runs short is the room for work files, not for the
        // catalogue. Paths are quoted inside a command that is itself quoted for sh -c.
        const std::string cmd = "unshare -m --propagation private sh -c " +
                                quoted("mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs " +
                                       quoted(dir.file("tmp")) + " && TMPDIR=" + quoted(dir.file("tmp")) + " " +
                                       bin + args + quoted(output));
        const int status = toolstest::run_shell(cmd, &out);
        if (status == 0) {
            EXPECT_EQ(read_file(output), whole) << out;
        } else {
            ++failed;
            EXPECT_EQ(status, 1) << out;
            // The program's own prefix tells a refusal by the program from a failure of unshare or
            // mount, which would also give a non-zero status.
            EXPECT_NE(out.find("quorlin-catalogue: error: "), std::string::npos) << out;
            EXPECT_EQ(read_file(output), "earlier\n") << out;
        }
    }
    EXPECT_GT(failed, 0) << "no size was too small: the test shows nothing";
    // The file now holds the result of the last and largest round. With the check above, this
    // proves that the sizes covered both outcomes.
    EXPECT_EQ(read_file(output), whole) << "128 KiB should hold the fixture's work";
}

TEST(CatalogueProgram, MissingM4IsReported)
{
    TempDir dir;
    catalogue::BuildOptions options;
    options.include_dir = toolstest::fixture_include_dir();
    options.output = dir.file("out.csv");
    // A path inside the fresh temporary folder cannot exist, whatever is installed on the machine.
    options.m4 = dir.file("no-such-m4");
    catalogue::BuildReport report;
    std::string error;
    EXPECT_FALSE(catalogue::build_catalogue(options, report, error));
    EXPECT_NE(error.find("cannot run"), std::string::npos) << error;
    // There was no earlier catalogue here, so a failed build must not leave even an empty file.
    EXPECT_FALSE(toolstest::file_exists(options.output));
}

TEST(CatalogueOutput, ALinkPlantedBesideTheOutputIsNotFollowed)
{
    // Whoever may write to the output's folder could set links at the names
    // a new catalogue might be written to first; none may be followed.
    TempDir dir;
    toolstest::write_file(dir.file("victim"), "victim\n");
    const std::string output = dir.file("out.csv");
    // build_catalogue runs inside the test process, so getpid() gives the same number a builder
    // would put into a temporary name.
    for (const std::string& name : {output + ".tmp" + std::to_string(getpid()), output + ".new", output + "~"})
        std::filesystem::create_symlink(dir.file("victim"), name);
    catalogue::BuildOptions options;
    options.include_dir = toolstest::fixture_include_dir();
    options.output = output;
    catalogue::BuildReport report;
    std::string error;
    ASSERT_TRUE(catalogue::build_catalogue(options, report, error)) << error;
    EXPECT_EQ(read_file(dir.file("victim")), "victim\n");
    // Both checks are needed. is_regular_file follows links, so it would also accept an output
    // that is a link to the victim, as would result from renaming one of the planted links into
    // place.
    EXPECT_FALSE(std::filesystem::is_symlink(output));
    EXPECT_TRUE(std::filesystem::is_regular_file(output));
    EXPECT_EQ(lines_of(read_file(output)).size(), report.lines);
}

TEST(CatalogueOutput, AnOutputThatCannotBeReplacedIsAnErrorAndLeftAsItWas)
{
    TempDir dir;
    // A folder with a file in it cannot be replaced by renaming a file over it. Unlike withdrawn
    // write permission, this also stops a build run by root.
    std::filesystem::create_directories(dir.file("out.csv"));
    toolstest::write_file(dir.file("out.csv/inside"), "kept\n");
    catalogue::BuildOptions options;
    options.include_dir = toolstest::fixture_include_dir();
    options.output = dir.file("out.csv");
    catalogue::BuildReport report;
    std::string error;
    EXPECT_FALSE(catalogue::build_catalogue(options, report, error));
    EXPECT_NE(error.find(dir.file("out.csv")), std::string::npos) << error;
    EXPECT_EQ(read_file(dir.file("out.csv/inside")), "kept\n");
    // Counts the entries of the temporary folder: out.csv must be the only one, so a file prepared
    // beside the output has to be removed when the replacement fails.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary was left";
}

}  // namespace
