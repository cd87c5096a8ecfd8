// Hostile and broken input: every case ends the run with a module, one of the
// three messages or a reported failure, no log data writes module text, and
// the working log keeps every earlier byte. Odd files at every fixed path.
// Also the inputs that fuzzing found, and the denial parser and catalogue
// readers compared with the documented patterns (fuzz/reference.h) on tricky
// bytes.
#include "fuzz/reference.h"
#include "generator/catalogue/readers.h"
#include "generator/intake/denials.h"
#include "generator/pattern.h"
#include "generator/run.h"
#include "tests/generator/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace generator;
using namespace std::string_literals;
using testsupport::avc;
using testsupport::printable;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The usual denial of these tests: a_t reading a file of type b_t.
std::string denial(const std::string& stamp = "1700000000.100:1", const std::string& extra = "")
{
    // The stamp is seconds, milliseconds and serial number, as in 1700000000.100:1. kPlainModule
    // and many cases spell out the rule these fixed names give, allow a_t b_t:file { read };, so a
    // change here must be made there too.
    return avc(stamp, "read", "system_u:system_r:a_t:s0", "system_u:object_r:b_t:s0", "file", extra);
}

// A record without a denial. Cases put it in front of a denial to show that it is neither copied
// to the working log nor turned into a rule: their expected appended text leaves it out.
const std::string kSyscall =
    "type=SYSCALL msg=audit(1700000000.100:1): arch=c000003e syscall=257 success=no exit=-13 comm=\"httpd\"";

// An older record already in the working log before the run.
const std::string kEarlier =
    avc("1600000000.100:7", "getattr", "system_u:system_r:old_t:s0", "system_u:object_r:old_file_t:s0", "dir");

// The interface allows getattr beside read. When it is chosen, the module gains the call
// mymodule_read_data(a_t) and its class line becomes getattr read, while the allow line keeps only
// the denied read.
const std::string kCatalogue = "a,b,mymodule_read_data,allow $1 b_t:file { read getattr };,\n";

const std::string& kMissing = testsupport::kMissingModule;
const std::string& kNoLine = testsupport::kNoLineModule;

// The module of kEarlier and denial() with a catalogue that matches nothing.
const std::string kPlainModule = testsupport::kModuleHead +
    "\tclass dir { getattr };\n"
    "\tclass file { read };\n"
    "\ttype a_t;\n"
    "\ttype b_t;\n"
    "\ttype old_file_t;\n"
    "\ttype old_t;\n"
    "\trole system_r;\n"
    "};\n"
    "\n"
    "allow a_t b_t:file { read };\n"
    "allow old_t old_file_t:dir { getattr };\n";

// Where a case puts something other than a plain file, and what.
enum class At { None, AuditLog, Catalogue, WorkingLog, ModuleFile };
// The two file links differ in their target: LinkToFile points to a file with the usual content,
// so a run that follows it behaves normally; DanglingLink points to a name that the test does not
// create, so a file appearing there shows that something wrote through the link.
enum class Odd { Directory, Fifo, DevZero, LinkToFile, DanglingLink };

// One run: what is put in place beforehand and what must be found afterwards. The defaults
// describe an ordinary run that ends with a module, so a case names just what differs, in the
// order of these fields as designated initialisers require. An unset module, lines or absent is
// not checked. An unset appended or reason is a check of its own: the working log must not grow,
// and no error may be reported.
struct Case {
    std::string name;
    std::optional<std::string> audit = std::nullopt;      // nullopt: no file
    std::optional<std::string> catalogue = std::nullopt;  // nullopt: no file
    // With this record already in the log, a module built from it also holds the old_t rule, and
    // the last recorded time lies before the usual denial.
    std::string working = kEarlier + "\n";
    At at = At::None;
    Odd odd = Odd::Directory;
    RunOutcome outcome = RunOutcome::Module;
    std::string reason = "";                              // the reason the run reports, if any
    std::optional<std::string> module = std::nullopt;     // the whole module file
    std::vector<std::string> lines = {};                  // whole lines the module holds
    std::vector<std::string> absent = {};                 // texts the module does not hold
    std::optional<std::string> appended = std::nullopt;   // exactly what the working log gains
    // 3600 seconds after the usual denial, so outside the 30-minute window. Cases that set window
    // therefore bring a clock of their own.
    std::int64_t clock = 1700003600;
    bool window = false;                                  // the last-30-minutes window
};

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// What every allow line of a module must look like: policy names only.
bool is_policy_rule(const std::string& line)
{
    // The anchors take in the whole line, so text before or after the rule fails. Types may hold
    // capitals, class and permissions may not: allow a_t b_t:file { read }; passes, allow a.c_t
    // b_t:file { read }; does not, and neither does an empty permission list.
    static const Pattern rule("\\Aallow [A-Za-z0-9_]+ [A-Za-z0-9_]+:[a-z0-9_]+ \\{[ \\t]*[a-z0-9_]+([ \\t]+[a-z0-9_]+)*[ \\t]*\\};\\z");
    return rule.found_in(line);
}

// Runs the case in a fresh directory and checks everything it names. The
// early exits and a failed working log must leave the working log as it was;
// otherwise it must be its earlier content plus `appended`. Whatever is put
// at a fixed path must be there unchanged afterwards, and no temporary
// module file may be left.
std::string check(const Case& c)
{
    SCOPED_TRACE(c.name);
    testsupport::RunDir d;
    const std::int64_t now = c.clock;
    d.options.clock = [now] { return now; };
    if (c.window)
        d.range.set_time();
    const TempDir& dir = d.dir;
    const Paths& p = d.paths;

    if (c.audit)
        write_file(p.audit_log, *c.audit);
    if (c.catalogue)
        write_file(p.catalogue, *c.catalogue);
    // The module file holds a known old text before the run. A run that leaves it alone is
    // recognised by that text; one that writes a module or a message replaces it.
    write_file(p.module_file, "old module\n");
    if (c.at != At::WorkingLog)
        write_file(p.working_log, c.working);

    const std::string* odd_path = c.at == At::AuditLog     ? &p.audit_log
                                  : c.at == At::Catalogue  ? &p.catalogue
                                  : c.at == At::WorkingLog ? &p.working_log
                                  : c.at == At::ModuleFile ? &p.module_file
                                                           : nullptr;
    // Lies in the run's directory but is not one of the fixed paths, so the generator can be led
    // to it only through a link.
    const std::string target = dir.file("target");
    std::string target_content;
    if (odd_path) {
        // The same text the plain file would have held. For a link to an input the run must then
        // end as with the file itself, and afterwards the text must be unchanged.
        target_content = c.at == At::AuditLog    ? c.audit.value_or("")
                         : c.at == At::Catalogue ? c.catalogue.value_or("")
                         : c.at == At::WorkingLog ? c.working
                                                  : std::string("old module\n");
        // mkfifo and create_symlink fail on a name that exists, so the plain file written above
        // has to go first.
        std::filesystem::remove(*odd_path);
        switch (c.odd) {
        case Odd::Directory:
            std::filesystem::create_directory(*odd_path);
            // A file inside makes the directory non-empty, so a plain rmdir fails on it, and lets
            // the check below see that the content survived.
            write_file(*odd_path + "/inside", "kept");
            break;
        case Odd::Fifo: EXPECT_EQ(::mkfifo(odd_path->c_str(), 0600), 0); break;
        case Odd::DevZero: std::filesystem::create_symlink("/dev/zero", *odd_path); break;
        case Odd::LinkToFile:
            write_file(target, target_content);
            std::filesystem::create_symlink(target, *odd_path);
            break;
        case Odd::DanglingLink: std::filesystem::create_symlink(target, *odd_path); break;
        }
    }

    // A FIFO must never be waited on; should a run wait all the same, a
    // writer opens it after a while so that the test ends and fails.
    std::atomic<bool> done{false}, blocked{false};
    std::thread watchdog;
    if (odd_path && c.odd == Odd::Fifo) {
        watchdog = std::thread([&] {
            // Up to 300 steps of 10 ms, about three seconds; the loop ends early as soon as the
            // run is over.
            for (int i = 0; i < 300 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) {
                blocked = true;
                // Opened for both directions and without waiting, on Linux the FIFO counts as
                // having a reader and a writer, which releases an open stuck at either end.
                // Closing it then gives a waiting reader the end of the file.
                const int fd = ::open(odd_path->c_str(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
    }
    d.run();
    const RunResult& result = d.last;
    // Must come before the join. Otherwise the watchdog would run its full three seconds and
    // report a wait that did not happen.
    done = true;
    if (watchdog.joinable())
        watchdog.join();
    EXPECT_FALSE(blocked) << "the run waited on a FIFO";

    EXPECT_EQ(result.outcome, c.outcome);
    // The error text starts with the path that the outcome concerns. A missing catalogue, for
    // example, is expected as the catalogue's path, a colon and the word missing. Without a reason
    // the error must be empty, whatever the outcome.
    const std::string& named = c.outcome == RunOutcome::MissingCatalogue   ? p.catalogue
                               : c.outcome == RunOutcome::NoAuditLine      ? p.audit_log
                               : c.outcome == RunOutcome::WorkingLogFailed ? p.working_log
                                                                           : p.module_file;
    EXPECT_EQ(result.error, c.reason.empty() ? std::string() : named + ": " + c.reason);

    // What was put at the path must still be of the same kind, which shows that the run neither
    // replaced nor removed it. For links to a file the target is looked at too, to see whether
    // anything was written through them.
    if (odd_path) {
        namespace fs = std::filesystem;
        switch (c.odd) {
        case Odd::Directory:
            EXPECT_TRUE(fs::is_directory(*odd_path));
            EXPECT_EQ(read_file(*odd_path + "/inside"), "kept");
            break;
        case Odd::Fifo: EXPECT_TRUE(fs::is_fifo(*odd_path)); break;
        case Odd::DevZero: EXPECT_EQ(fs::read_symlink(*odd_path), "/dev/zero"); break;
        case Odd::LinkToFile:
            EXPECT_TRUE(fs::is_symlink(*odd_path));
            EXPECT_EQ(read_file(target), target_content);
            break;
        case Odd::DanglingLink:
            EXPECT_TRUE(fs::is_symlink(*odd_path));
            EXPECT_FALSE(fs::exists(target));
            break;
        }
    }
    // rfind with position 0 looks only at the start of the name, so this tests for a prefix. The
    // module file's own name has no leading dot and passes.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind(".my_policy_by_quorlin.te.", 0), 0u)
            << "temporary file left: " << entry.path();

    if (c.at != At::WorkingLog) {
        // Compared with == inside EXPECT_TRUE so that a failure prints the shortened, printable
        // form instead of 100,000 raw characters.
        const std::string after = read_file(p.working_log);
        const std::string want = c.working + c.appended.value_or("");
        EXPECT_TRUE(after == want) << "working log\n  is:   " << printable(after) << "\n  want: " << printable(want);
    }
    if (c.at == At::ModuleFile)
        return {};
    const std::string module = read_file(p.module_file);
    if (c.module) {
        EXPECT_TRUE(module == *c.module) << "module\n" << printable(module) << "\nwant\n" << printable(*c.module);
    }
    const auto module_lines = split_lines(module);
    // Wanted lines must match as a whole: a line with a further permission does not count.
    // Unwanted texts are searched anywhere in the module, so a part of a name is found as well.
    for (const std::string& line : c.lines)
        EXPECT_NE(std::find(module_lines.begin(), module_lines.end(), line), module_lines.end())
            << "no line " << printable(line) << " in\n" << printable(module);
    for (const std::string& text : c.absent)
        EXPECT_EQ(module.find(text), std::string::npos) << printable(text) << " in\n" << printable(module);
    // Applied even when the case names no lines: a log text that slipped into a rule fails here
    // without being foreseen in absent.
    for (const std::string& line : module_lines) {
        if (line.rfind("allow", 0) == 0) {
            EXPECT_TRUE(is_policy_rule(line)) << "not made of policy names: " << printable(line);
        }
    }
    return module;
}

}  // namespace

// ---------------------------------------------------------------- long lines

TEST(HardeningBadInput, LinesOfHundredThousandCharacters)
{
    const std::string long_name = " name=\"" + std::string(100000, 'x') + "\"";
    const std::string long_denial = denial("1700000000.100:1", long_name);
    const std::string long_type = std::string(100000, 'a') + "_t";
    const std::string long_type_denial =
        avc("1700000000.100:2", "read", "system_u:system_r:" + long_type + ":s0", "system_u:object_r:b_t:s0", "file");
    // Pathological for greedy patterns: many opening braces and colons without a closing brace.
    const std::string braces_denial = "type=AVC msg=audit(1700000000.100:3): avc:  denied  " +
                                      std::string(100000, '{') + " scontext=system_u:system_r:a_t:s0";
    const std::string colons_catalogue =
        "a,b,colon_iface,allow $1 b_t:file " + std::string(100000, ':') + "\n";
    // Each turn of the loop adds 8 characters, so the clause repeats getattr roughly 12,500 times.
    // The module must list it once: the expected class line is getattr read.
    std::string many_perms = "a,b,long_iface,allow $1 b_t:file {";
    while (many_perms.size() < 100000)
        many_perms += " getattr";
    many_perms += " };,\n";

    const Case cases[] = {
        {.name = "a denial line of 100,000 characters is copied whole and gives its rule",
         .audit = kSyscall + "\n" + long_denial + "\n",
         .catalogue = "",
         .lines = {"allow a_t b_t:file { read };"},
         .appended = long_denial + "\n"},
        {.name = "a 100,000-character line without a denial is skipped",
         .audit = std::string(100000, 'z') + "\n" + denial() + "\n",
         .catalogue = "",
         .module = kPlainModule,
         .appended = denial() + "\n"},
        {.name = "a 100,000-character type name",
         .audit = long_type_denial + "\n",
         .catalogue = "",
         .lines = {"allow " + long_type + " b_t:file { read };", "\ttype " + long_type + ";"},
         .appended = long_type_denial + "\n"},
        {.name = "100,000 opening braces and no closing brace: the previous line's permissions stay",
         .audit = denial() + "\n" + braces_denial + "\n",
         .catalogue = "",
         .module = kPlainModule,
         .appended = denial() + "\n" + braces_denial + "\n"},
        {.name = "a catalogue line of 100,000 characters is read whole",
         .audit = denial() + "\n",
         .catalogue = many_perms,
         .lines = {"allow a_t b_t:file { read };", "long_iface(a_t)", "\tclass file { getattr read };"},
         .appended = denial() + "\n"},
        {.name = "a catalogue line of 100,000 colons that mentions the key",
         .audit = denial() + "\n",
         .catalogue = colons_catalogue,
         .lines = {"allow a_t b_t:file { read };", "colon_iface(a_t)"},
         .appended = denial() + "\n"},
        {.name = "an earlier working-log line of 100,000 characters still sets the bound",
         .audit = denial("1700000000.100:1", long_name) + "\n" + denial("1700000000.100:2") + "\n",
         .catalogue = "",
         .working = denial("1700000000.100:1", long_name) + "\n",
         .lines = {"allow a_t b_t:file { read };"},
         .appended = denial("1700000000.100:2") + "\n"},
    };
    for (const Case& c : cases) {
        // The guard lives for one turn, so each case has 20 seconds of its own; a case that
        // overruns ends the whole test process.
        const testsupport::HangGuard guard(std::chrono::seconds(20), c.name);
        check(c);
    }
}

// ---------------------------------------------------------------- bytes

TEST(HardeningBadInput, NulBytesInvalidUtf8AndCrLf)
{
    // The s suffix keeps the text beyond the first NUL; as a plain literal it would end at /a and
    // the record would hold no NUL at all.
    const std::string nul_comm = denial("1700000000.100:1", " exe=\"/a\0b\"\0"s);
    // Three kinds of broken text: 0xff and 0xfe occur nowhere in UTF-8, 0xc3 lacks its
    // continuation byte, and the last sequence is cut after two of three bytes.
    const std::string bad_utf8 = denial("1700000000.100:1", " name=\"\xff\xfe\xc3\x28\xe2\x82\"");
    // The bytes are joined to the word read without a blank, so the permission as a whole is no
    // policy name. The record is still copied to the working log, byte for byte; only its rule is
    // dropped.
    const std::string nul_perms =
        avc("1700000000.100:1", "read\0\xff"s, "system_u:system_r:a_t:s0", "system_u:object_r:b_t:s0", "file");
    const std::string bad_type =
        avc("1700000000.100:1", "read", "system_u:system_r:a_t:s0", "system_u:object_r:b\xff_t:s0", "file");
    const std::string crlf_audit = kSyscall + "\r\n" + denial() + "\r\n";

    // In the last case the working log ends with 1700000000.100:1. The record at .050 is older and
    // is left out; .100:2 has the same time but a higher serial number and is appended. A CR at
    // the end of the last line must not spoil that reading.
    const Case cases[] = {
        {.name = "NUL bytes in a denial line",
         .audit = nul_comm + "\n",
         .catalogue = "",
         .module = kPlainModule,
         .appended = nul_comm + "\n"},
        {.name = "invalid UTF-8 in a denial line",
         .audit = bad_utf8 + "\n",
         .catalogue = "",
         .module = kPlainModule,
         .appended = bad_utf8 + "\n"},
        // Neither is a permission word or part of a type name: no rule.
        {.name = "NUL and 0xff inside the permissions",
         .audit = nul_perms + "\n",
         .catalogue = "",
         .lines = {"allow old_t old_file_t:dir { getattr };"},
         .absent = {"allow a_t", "\xff"},
         .appended = nul_perms + "\n"},
        {.name = "0xff inside the target type",
         .audit = bad_type + "\n",
         .catalogue = "",
         .lines = {"allow old_t old_file_t:dir { getattr };"},
         .absent = {"allow a_t", "\xff"},
         .appended = bad_type + "\n"},
        {.name = "CRLF audit log: the lines keep their CR, the module is that of the LF log",
         .audit = crlf_audit,
         .catalogue = "",
         .module = kPlainModule,
         .appended = denial() + "\r\n"},
        {.name = "CRLF catalogue: the interface is still found",
         .audit = denial() + "\n",
         .catalogue = ",,,\r\na,b,mymodule_read_data,allow $1 b_t:file { read getattr };,\r\n",
         .lines = {"allow a_t b_t:file { read };", "mymodule_read_data(a_t)"},
         .appended = denial() + "\n"},
        {.name = "CRLF working log: the bound comes from its last line",
         .audit = denial("1700000000.050:1") + "\n" + denial("1700000000.100:2") + "\n",
         .catalogue = "",
         .working = kEarlier + "\r\n" + denial("1700000000.100:1") + "\r\n",
         .module = kPlainModule,
         .appended = denial("1700000000.100:2") + "\n"},
    };
    for (const Case& c : cases)
        check(c);
}

// ---------------------------------------------------------------- odd files

TEST(HardeningFiles, OddFilesAtEveryFixedPath)
{
    // Inputs (catalogue, audit log) that are not regular files count as
    // missing; links to regular files are read. The written names (working
    // log, module file) are never followed and must be regular files.
    const std::string audit = denial() + "\n";
    const std::string old_module = "old module\n";
    const Case base{.name = "", .audit = audit, .catalogue = kCatalogue};
    std::vector<Case> cases;
    // Derives the expected result from the outcome. Both early exits write their message into the
    // module file, whereas a failed working log leaves the old module in place. For an unwritable
    // module no text is set, since check stops before reading it.
    auto add = [&](std::string name, At at, Odd odd, RunOutcome outcome, std::string reason) {
        Case c = base;
        c.name = std::move(name);
        c.at = at;
        c.odd = odd;
        c.outcome = outcome;
        c.reason = std::move(reason);
        if (outcome == RunOutcome::NoAuditLine)
            c.module = kNoLine;
        else if (outcome == RunOutcome::MissingCatalogue)
            c.module = kMissing;
        else if (outcome == RunOutcome::WorkingLogFailed)
            c.module = old_module;
        // The working log is brought up to date before the module is written.
        if (outcome == RunOutcome::Module || outcome == RunOutcome::ModuleUnwritable)
            c.appended = audit;
        if (outcome == RunOutcome::Module)
            c.lines = {"allow a_t b_t:file { read };", "mymodule_read_data(a_t)"};
        cases.push_back(std::move(c));
    };
    const RunOutcome noline = RunOutcome::NoAuditLine, missing = RunOutcome::MissingCatalogue,
                     wlog = RunOutcome::WorkingLogFailed, unwritable = RunOutcome::ModuleUnwritable,
                     module = RunOutcome::Module;
    // For an input the link is followed and its target judged, so /dev/zero is reported as not a
    // regular file and a dangling link as missing.
    add("audit log: directory", At::AuditLog, Odd::Directory, noline, "not a regular file");
    add("audit log: FIFO", At::AuditLog, Odd::Fifo, noline, "not a regular file");
    add("audit log: link to /dev/zero", At::AuditLog, Odd::DevZero, noline, "not a regular file");
    add("audit log: link to a file", At::AuditLog, Odd::LinkToFile, module, "");
    add("audit log: dangling link", At::AuditLog, Odd::DanglingLink, noline, "missing");
    add("catalogue: directory", At::Catalogue, Odd::Directory, missing, "not a regular file");
    add("catalogue: FIFO", At::Catalogue, Odd::Fifo, missing, "not a regular file");
    add("catalogue: link to /dev/zero", At::Catalogue, Odd::DevZero, missing, "not a regular file");
    add("catalogue: link to a file", At::Catalogue, Odd::LinkToFile, module, "");
    add("catalogue: dangling link", At::Catalogue, Odd::DanglingLink, missing, "missing");
    add("working log: directory", At::WorkingLog, Odd::Directory, wlog, "not a regular file");
    add("working log: FIFO", At::WorkingLog, Odd::Fifo, wlog, "not a regular file");
    // For a written name the link itself is what is refused, so the three kinds of link share one
    // reason, whatever they point to.
    add("working log: link to /dev/zero", At::WorkingLog, Odd::DevZero, wlog, "is a symbolic link");
    add("working log: link to a file", At::WorkingLog, Odd::LinkToFile, wlog, "is a symbolic link");
    add("working log: dangling link", At::WorkingLog, Odd::DanglingLink, wlog, "is a symbolic link");
    add("module file: directory", At::ModuleFile, Odd::Directory, unwritable, "not a regular file");
    add("module file: FIFO", At::ModuleFile, Odd::Fifo, unwritable, "not a regular file");
    add("module file: link to /dev/zero", At::ModuleFile, Odd::DevZero, unwritable, "is a symbolic link");
    add("module file: link to a file", At::ModuleFile, Odd::LinkToFile, unwritable, "is a symbolic link");
    add("module file: dangling link", At::ModuleFile, Odd::DanglingLink, unwritable, "is a symbolic link");
    // An early exit's message is refused at a link as well.
    add("module file: link, catalogue missing", At::ModuleFile, Odd::LinkToFile, unwritable, "is a symbolic link");
    // Changes the case just added, so these lines must follow that add directly. Without a
    // catalogue the run exits before it reaches the working log, hence nothing is appended;
    // writing the message then fails at the link and decides the outcome.
    cases.back().catalogue = std::nullopt;
    cases.back().appended = std::nullopt;
    for (const Case& c : cases)
        check(c);
}

// ---------------------------------------------------------------- hostile logs

TEST(HardeningHostileLog, LogDataNeverWritesModuleText)
{
    // Anyone whose access is denied chooses the command and file names in
    // the record; user-space object managers add the caller's command line.
    auto record = [](const std::string& extra) {
        return avc("1700000000.100:1", "read", "unconfined_u:unconfined_r:user_t:s0",
                   "unconfined_u:object_r:user_home_t:s0", "file", extra);
    };
    const std::string home_rule = "allow user_t user_home_t:file { read };";
    // The shadow_t interface is a lure: it appears in the module if a fake tcontext is believed.
    // The user_home_t one must still be found.
    const std::string catalogue = kCatalogue +
                                  "a,b,auth_read_shadow,allow $1 shadow_t:file { read getattr };,\n"
                                  "a,b,userdom_read_home,allow $1 user_home_t:file { read };,\n";
    // syscmd is the m4 builtin that runs a shell command, and the closing brace would end a block
    // if the name reached the module.
    const std::string m4 = record(" name=\"syscmd(id>pwned)xx}\"");
    const std::string fake_tcontext = record(" name=\"tcontext=:shadow_t\"");
    // The quoted command line carries a full set of fields ahead of the real ones. Taking the
    // first match would give kernel_t, shadow_t and file; the expected rule uses unconfined_t,
    // systemd_unit_file_t and service.
    const std::string systemd =
        "type=USER_AVC msg=audit(1700000000.100:2): pid=1 uid=0 auid=4294967295 ses=4294967295 "
        "subj=system_u:system_r:init_t:s0 msg='avc:  denied  { start } for auid=1000 uid=1000 gid=1000 "
        "path=\"/etc/systemd/system/x.service\" cmdline=\"systemctl start x scontext=system_u:system_r:kernel_t:s0 "
        "tcontext=system_u:object_r:shadow_t:s0 tclass=file\" function=\"bus_unit_queue_job\" "
        "scontext=unconfined_u:unconfined_r:unconfined_t:s0 tcontext=system_u:object_r:systemd_unit_file_t:s0 "
        "tclass=service permissive=0  exe=\"/usr/lib/systemd/systemd\" sauid=0 hostname=? addr=? terminal=?'";
    // The letters tcontext start at the third letter of setcontext, so a search for the bare word
    // would find a target context inside the permission list.
    const std::string setcontext = avc("1700000000.100:3", "setcontext", "system_u:system_r:racoon_t:s0",
                                       "system_u:object_r:ipsec_spd_t:s0", "association");
    // The braces in the command name come after the real permission list, so a search for the last
    // pair of braces would read z as the permission.
    const std::string brace_comm =
        "type=AVC msg=audit(1700000000.100:4): avc:  denied  { read } for  pid=7 comm=\"x}y{z}\" name=\"a\" "
        "scontext=unconfined_u:unconfined_r:user_t:s0 tcontext=unconfined_u:object_r:user_home_t:s0 tclass=file";
    // Its permission is write, so the case after a full record shows where the borrowed contexts
    // go: write joins read in the rule for user_t.
    const std::string no_contexts =
        "type=AVC msg=audit(1700000000.100:5): avc:  denied  { write } for  pid=7 comm=\"x\" name=\"a\"";
    // As a pattern a.c_t would match abc_t, the type in the case's catalogue line. dot_iface must
    // stay out, which shows that the type is not used as one.
    const std::string meta_type = avc("1700000000.100:6", "read", "system_u:system_r:a_t:s0",
                                      "system_u:object_r:a.c_t:s0", "file");
    // As a pattern, (x+x+)+y_t can make a backtracking matcher try an exponential number of splits
    // on the 5000 x of the catalogue line below. Both types hold characters that no policy name
    // may have, so the record gives no rule.
    const std::string nested = avc("1700000000.100:7", "read", "system_u:system_r:a$\\b_t:s0",
                                   "system_u:object_r:(x+x+)+y_t:s0", "file");

    const Case cases[] = {
        {.name = "m4 in a file name: nothing of it in the module",
         .audit = m4 + "\n",
         .catalogue = catalogue,
         .lines = {home_rule, "userdom_read_home(user_t)"},
         .absent = {"syscmd", "pwned", "xx}"},
         .appended = m4 + "\n"},
        {.name = "tcontext= in a file name is no target context",
         .audit = fake_tcontext + "\n",
         .catalogue = catalogue,
         .lines = {home_rule, "userdom_read_home(user_t)"},
         .absent = {"shadow"},
         .appended = fake_tcontext + "\n"},
        {.name = "fake fields in a user-space command line before the real ones",
         .audit = systemd + "\n",
         .catalogue = catalogue,
         .lines = {"allow unconfined_t systemd_unit_file_t:service { start };", "\ttype systemd_unit_file_t;"},
         .absent = {"shadow", "kernel_t"},
         .appended = systemd + "\n"},
        {.name = "setcontext on association holds the word tcontext",
         .audit = setcontext + "\n",
         .catalogue = "",
         .lines = {"allow racoon_t ipsec_spd_t:association { setcontext };", "\tclass association { setcontext };"},
         .absent = {"\ttype tcontext", " tcontext:"},
         .appended = setcontext + "\n"},
        {.name = "braces in a command name",
         .audit = brace_comm + "\n",
         .catalogue = "",
         .lines = {home_rule},
         .absent = {"x}y"},
         .appended = brace_comm + "\n"},
        // A line without contexts takes them from the line before, as always;
        // as the first line it makes no rule.
        {.name = "a line without contexts after a full one",
         .audit = brace_comm + "\n" + no_contexts + "\n",
         .catalogue = "",
         .lines = {"allow user_t user_home_t:file { read write };"},
         .appended = brace_comm + "\n" + no_contexts + "\n"},
        // No rule is left: a module would not build, so the run ends as
        // for a log without denials.
        {.name = "a line without contexts alone",
         .audit = no_contexts + "\n",
         .catalogue = "",
         .working = "",
         .outcome = RunOutcome::Perfect,
         .module = testsupport::kPerfectModule,
         .appended = no_contexts + "\n"},
        {.name = "pattern metacharacters in types: no rule, no interface",
         .audit = meta_type + "\n" + nested + "\n",
         .catalogue = "a,b,dot_iface,allow $1 abc_t:file { read };,\n"
                      "a,b,nested_iface,allow $1 " + std::string(5000, 'x') + ":file { read };,\n",
         .lines = {"allow old_t old_file_t:dir { getattr };"},
         .absent = {"a.c_t", "x+", "a$", "dot_iface", "nested_iface"},
         .appended = meta_type + "\n" + nested + "\n"},
    };
    for (const Case& c : cases)
        check(c);
}

TEST(HardeningHostileLog, SlowPatternFileNamesRunAtNormalSpeed)
{
    // Once, 20 such names froze a run for 110 s and 100 for over 280 s: each
    // became a key searched as a pattern over the catalogue.
    std::string audit;
    // Each record gets its own millisecond and serial number, from .100:0 to .199:99, so the times
    // rise and the whole log is expected in the working log. The real target type is the same
    // throughout, which leaves one rule.
    for (int i = 0; i < 100; ++i)
        audit += avc("1700000000." + std::to_string(100 + i) + ":" + std::to_string(i), "read",
                     "unconfined_u:unconfined_r:user_t:s0", "unconfined_u:object_r:user_home_t:s0", "file",
                     " name=\"tcontext=:a(.*)*q" + std::to_string(i) + "..._t\"") +
                 "\n";
    // The long runs of a would make a pattern such as a(.*)*q0..._t try very many ways to split
    // them before it fails, on each of 3000 lines.
    std::string catalogue;
    for (int i = 0; i < 3000; ++i)
        catalogue += "a,b,iface" + std::to_string(i) + ",allow $1 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" +
                     std::to_string(i) + "_t:file { read };,\n";
    const testsupport::HangGuard guard(std::chrono::seconds(5), "a run on 100 slow file names");
    check({.name = "100 file names that were slow keys",
           .audit = audit,
           .catalogue = catalogue,
           .lines = {"allow user_t user_home_t:file { read };"},
           .absent = {"(.*)", "q0"},
           .appended = audit});
}

// ---------------------------------------------------------------- times

TEST(HardeningBadInput, RecordTimesPast2038)
{
    // The other records carry permissions of their own, write, unlink or append, which tells in
    // the module which of them was used. at_2100 and at_2100_next share the time and differ only
    // in the serial number, 5 and 6.
    const std::string at_2100 = denial("4102444800.000:5");
    const std::string at_2100_next = denial("4102444800.000:6");
    const std::string at_2100_plus_1 = avc("4102444801.000:1", "write", "system_u:system_r:a_t:s0",
                                           "system_u:object_r:b_t:s0", "file");
    // In the window case the clock stands at 4102446600, so 4102444800 is exactly 1800 seconds
    // back. This record is just one millisecond earlier, but its whole second 4102444799 is 1801
    // back, and its unlink must be missing from the module. It is still appended: the window
    // limits the rules, not the working log.
    const std::string before_window = avc("4102444799.999:9", "unlink", "system_u:system_r:a_t:s0",
                                          "system_u:object_r:b_t:s0", "file");
    // 2147483647 is the largest signed 32-bit number. One more would wrap to -2147483648, look
    // older than the bound and be dropped, and write would be missing from the rule.
    const std::string int32_max = denial("2147483647.000:1");
    const std::string int32_max_plus_1 = avc("2147483648.000:1", "write", "system_u:system_r:a_t:s0",
                                             "system_u:object_r:b_t:s0", "file");
    // The largest time with ten digits in front of the point. The clock of its case stands at the
    // same second, so the record is inside the window, while at_2100 from the working log is far
    // outside and adds no read to the rule.
    const std::string last_second = avc("9999999999.999:1", "append", "system_u:system_r:a_t:s0",
                                        "system_u:object_r:b_t:s0", "file");

    const Case cases[] = {
        {.name = "only records after the last one of 2100 are appended",
         .audit = int32_max + "\n" + at_2100 + "\n" + at_2100_next + "\n" + at_2100_plus_1 + "\n",
         .catalogue = "",
         .working = at_2100 + "\n",
         .lines = {"allow a_t b_t:file { read write };"},
         .appended = at_2100_next + "\n" + at_2100_plus_1 + "\n"},
        {.name = "a bound past 2^31 - 1 is not taken for a negative number",
         .audit = int32_max + "\n" + int32_max_plus_1 + "\n",
         .catalogue = "",
         .working = int32_max + "\n",
         .lines = {"allow a_t b_t:file { read write };"},
         .appended = int32_max_plus_1 + "\n"},
        {.name = "the 30-minute window in 2100: exactly 1800 s old passes, 1801 s does not",
         .audit = before_window + "\n" + at_2100 + "\n",
         .catalogue = "",
         .working = "",
         .lines = {"allow a_t b_t:file { read };"},
         .absent = {"unlink"},
         .appended = before_window + "\n" + at_2100 + "\n",
         .clock = 4102444800 + 1800,
         .window = true},
        {.name = "the last ten-digit second",
         .audit = last_second + "\n",
         .catalogue = "",
         .working = at_2100 + "\n",
         .lines = {"allow a_t b_t:file { append };"},
         .appended = last_second + "\n",
         .clock = 9999999999,
         .window = true},
    };
    for (const Case& c : cases)
        check(c);
}

// ---------------------------------------------------------------- catalogues

TEST(HardeningBadInput, CataloguesWithoutInterfaces)
{
    const std::string audit = kSyscall + "\n" + denial() + "\n";
    const Case cases[] = {
        {.name = "empty catalogue", .audit = audit, .catalogue = "", .module = kPlainModule},
        {.name = "a line of only commas", .audit = audit, .catalogue = ",,,,,,,,\n", .module = kPlainModule},
        {.name = "only commas, no line end", .audit = audit, .catalogue = ",,,", .module = kPlainModule},
        {.name = "lines of one, two and three commas", .audit = audit, .catalogue = ",\n,,\n,,,\n",
         .module = kPlainModule},
        {.name = "empty lines", .audit = audit, .catalogue = "\n\n\n", .module = kPlainModule},
        {.name = "commas before a real line", .audit = audit, .catalogue = ",,,,\n" + kCatalogue,
         .lines = {"mymodule_read_data(a_t)", "\tclass file { getattr read };"}},
    };
    // A copy, since the shared expectation is filled in here: with or without interfaces, the
    // denial alone is appended and the other record is not.
    for (Case c : cases) {
        c.appended = denial() + "\n";
        check(c);
    }
}

// ---------------------------------------------------------------- many keys

TEST(HardeningBadInput, TenThousandDistinctKeys)
{
    constexpr int kKeys = 10000;
    auto type = [](int i) {
        // Five digits with leading zeros, as in t00042_t, give eight characters and a NUL, which
        // fit the buffer. With equal length no name is the beginning of another.
        char buf[16];
        std::snprintf(buf, sizeof buf, "t%05d_t", i);
        return std::string(buf);
    };
    std::string audit, catalogue;
    for (int i = 0; i < kKeys; ++i) {
        audit += avc("1700000000." + std::to_string(100 + i) + ":" + std::to_string(i), "read",
                     "system_u:system_r:a_t:s0", "system_u:object_r:" + type(i) + ":s0", "file") +
                 "\n";
        // One key in a hundred has an interface, 100 in total from t00000_t to t09900_t, so most
        // keys must pass through the search without a result.
        if (i % 100 == 0)
            catalogue += "a,b,read_" + type(i) + ",allow $1 " + type(i) + ":file { read getattr };,\n";
    }
    Case c{.name = "10,000 keys", .audit = audit, .catalogue = catalogue, .appended = audit};
    for (int i = 0; i < kKeys; i += 100)
        c.lines.push_back("read_" + type(i) + "(a_t)");
    // Samples: 0 has an interface and the other three have none; the rule must be there either
    // way. The counts below cover the rest.
    for (const int i : {0, 1, 4999, 9999})
        c.lines.push_back("allow a_t " + type(i) + ":file { read };");
    std::string module;
    {
        const testsupport::HangGuard guard(std::chrono::seconds(60), "a run on 10,000 keys");
        module = check(c);
    }

    // One allow line and one type line per key.
    int allow_lines = 0, type_lines = 0;
    // Adding the bool counts matching lines. The names of the keys start with t, so the rule and
    // types of kEarlier, which start with old, and the type a_t are not counted.
    for (const std::string& line : split_lines(module)) {
        allow_lines += line.rfind("allow a_t t", 0) == 0;
        type_lines += line.rfind("\ttype t", 0) == 0;
    }
    EXPECT_EQ(allow_lines, kKeys);
    EXPECT_EQ(type_lines, kKeys);
}

// ---------------------------------------------------------------- patterns

namespace {

// Lines on which a scanner could part from its pattern: whitespace other
// than blanks, NUL, high bytes, cut-off parts.
std::vector<std::string> tricky_denial_lines()
{
    // Lines with a NUL carry the s suffix, without which they would end there. The order counts as
    // well: a line without contexts is read with those that an earlier line left behind.
    return {
        denial(),
        // Vertical tab and form feed after the source context: neither is a
        // blank (space or tab).
        "type=AVC msg=audit(1700000000.100:1): avc:  denied  { read } for scontext=system_u:system_r:a_t:s0\vx_t tcontext=system_u:object_r:b_t:s0 tclass=file",
        "type=AVC msg=audit(1700000000.100:1): avc:  denied  { read } for scontext=system_u:system_r:a_t:s0\tx_t tcontext=system_u:object_r:b_t:s0\tc_t tclass=file",
        "type=AVC msg=audit(1700000000.100:1): avc:  denied  { read } for scontext=system_u:system_r:a_t:s0\fx_t tcontext=system_u:object_r:b_t:s0\vc_t tclass=file",
        "type=AVC msg=audit(1700000000.100:1): avc:  denied  { read } for scontext=system_u:system_r:a_t:s0\rx_t tcontext=system_u:object_r:b_t:s0\nc_t tclass=file",
        "type=AVC msg=audit(1700000000.100:1): avc:  denied  { read } for scontext=system_u:system_r:a_t:s0\0x_t tcontext=system_u:object_r:b_t:s0\xa0y_t tclass=file"s,
        // Found by fuzzing: NULs and a vertical tab inside the contexts.
        "typeCAVC\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00 msgallow httpd_t tc0type=AVC msg=audit(1700000100.001:301): avc:  denied  { read } for  pid=10 comm=\"a\" scontexter_hom\x00ontext=unconfineDd_u:objtcontext=sys\x0b\x00\x00\x00\x00\x00\x00\x00tem_u:e_t:s0:c0,ct_5 tclar:unreserved_psort_t:s0 ts=ficlass=tcp_\x00\x00socket permile permississve=0ive=2"s,
        // Parts cut off at the end of the line.
        "denied scontext",
        "denied tcontext=",
        "denied tclass=",
        "denied tclass=file\t{ x",
        "denied } {",
        "denied audit(123456789)",
        "denied audit(12345678901",
        "denied audit(audit(1234567890",
        "denied scontext=a_t tcontext=b_t tclass=file { read }",
        "denied scontext=:_r_t:x tcontext=t_t tclass=_",
        // Fields glued to other text, repeated, at the start, after a tab.
        "scontext=u:r:s_t tcontext=u:r:t_t tclass=dir denied { x }",
        "denied { a } xscontext=u:r:x_t scontext=u:r:a_t\tscontext=u:r:b_t tcontext=u:r:c_tscontext=u:r:d_t",
        "denied { a } tclass=file tclass=dir\ttclass=sock_file xtclass=lnk_file",
        "denied { a } name=\"tcontext=:shadow_t\" tcontext=u:object_r:etc_t:s0 tclass=file",
        "denied { setcontext } for scontext=u:r:racoon_t:s0 tcontext=u:r:ipsec_spd_t:s0 tclass=association",
        "x { y } denied  { read } comm=\"}\" { z }",
        "denied denied { read\twrite } scontext=u:r:a_t tcontext=u:r:b_t tclass=file",
        "denied {read} scontext=u:r:a_t tcontext=u:r:b_t tclass=file",
        "denied { Read } scontext=u:r:a_t tcontext=u:r:b_t tclass=file",
        "denied {  } scontext=u:r:a_t tcontext=u:r:b_t tclass=file",
        "denied { a{b } scontext=u:r:a_t tcontext=u:r:b_t tclass=file",
        "{ before } denied",
        "denied { x",
    };
}

}  // namespace

TEST(HardeningPatterns, DenialParserEqualsThePatternsOnTrickyAndFixtureLines)
{
    std::vector<std::string> lines = tricky_denial_lines();
    for (const std::string& line : testsupport::fixture_log_lines())
        lines.push_back(line);

    // With 0 the usual times lie after the bound; with 1700000100 a record of 1700000000 lies
    // before it, so both sides are compared on the same lines.
    for (const std::int64_t bound : {std::int64_t{0}, std::int64_t{1700000100}}) {
        DenialParser parser(bound);
        reference::DenialParser ref(bound);
        // Both parsers keep state from line to line and get the same lines in the same order.
        // Comparing after each line points to the first one where they part; failures after it may
        // be mere consequences.
        for (const std::string& line : lines) {
            parser.feed(line);
            ref.feed(line);
            EXPECT_TRUE(parser.policy_selinux() == ref.policy_selinux)
                << "line " << printable(line) << "\n  rule:    " << printable(parser.policy_selinux())
                << "\n  pattern: " << printable(ref.policy_selinux);
        }
        const ParseResult result = parser.finish();
        // Given both ends of both ranges, std::equal also fails on different lengths, and it lets
        // the two sides use different containers.
        EXPECT_TRUE(std::equal(result.v2.begin(), result.v2.end(), ref.rules.begin(), ref.rules.end()));
        EXPECT_TRUE(std::equal(result.v_role.begin(), result.v_role.end(), ref.roles.begin(), ref.roles.end()));
    }
}

TEST(HardeningPatterns, CatalogueReadersEqualThePatternsOnTrickyLines)
{
    struct Case {
        std::string key;
        std::string line;
    };
    // The lines put other whitespace, NUL or high bytes where blanks usually stand, or leave out
    // parts. The keys b.t:file and (b+)+c:file tell a text search from a pattern search: as
    // patterns, the dot would match b_t, and the nested plus could take very long on 3000 b.
    const Case cases[] = {
        {"b_t:file", kCatalogue},
        {"b_t:file", "a,b,c_d,allow $1 b_t:file\v{ read\vwrite\f};,"},
        {"b_t:file", "a,b,c_d,allow $1 b_t:file\r{ read\rwrite };,\r"},
        {"b_t:file", "a,b,c\0d,allow $1 b_t:file\0{ read\0 };,\0"s},
        {"b_t:file", "a,b,\xff_x,allow $1 b_t:file { \xa0read\x85 };"},
        {"b.t:file", "a,b,name,allow $1 b_t:file{read};,"},
        {"b_t:file", "a,b,name,:}"},
        {"b_t:file", "a,b,name, b_t:file {"},
        {"b_t:file", ":\t}"},
        {"b_t:file", ",,,,,,"},
        {"(b+)+c:file", " " + std::string(3000, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.key + " | " + c.line));
        EXPECT_EQ(KeyTest(c.key)(c.line), reference::key_test(c.key, c.line));
        const auto clause = read_permission_clause(c.line);
        const auto ref_clause = reference::read_permission_clause(c.line);
        // ASSERT ends the test here, because the comparisons below read both values and need them
        // to be present.
        ASSERT_EQ(clause.has_value(), ref_clause.has_value());
        if (clause) {
            EXPECT_EQ(clause->source_interface_accv_pre, ref_clause->source_interface_accv_pre);
            EXPECT_EQ(clause->class_key, ref_clause->class_key);
            EXPECT_EQ(clause->permission_text, ref_clause->permission_text);
            EXPECT_EQ(clause->tokens, ref_clause->tokens);
        }
        EXPECT_EQ(read_interface_name(c.line), reference::read_interface_name(c.line));
    }
}

// ---------------------------------------------------------------- hangs

// Boost 1.74 never returns from compiling a possessive quantifier followed by
// a comment group and another character ("a++(?#)b"). Keys and catalogue
// texts never become patterns, so neither such a key nor such a target type
// in a denial can stop a run.
TEST(HardeningHangs, TextsThatBoostCannotCompileEndTheRun)
{
    const char* keys[] = {
        "a++(?#)b_t:file",
        "a?+(?#x)b_t:file",
        "a{2}+(?#)(?#)b_t:file",
        "(?x)a++ (?#)b_t:file",
        // Found by fuzzing the catalogue readers.
        "++(?#a%\xff=\x0c'a%\xff, ?\x03x?x xxx(x)\x03 &++(?'a%\xff\x0cv0",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const testsupport::HangGuard guard(std::chrono::seconds(10), std::string("the key test of ") + key);
        const KeyTest test(key);
        // The key is found as plain text after a blank. As a pattern the first key would match
        // ab_t:file, so the second check fails if it is ever read as one.
        EXPECT_TRUE(test(std::string(" ") + key));
        EXPECT_FALSE(test("a,b,c,allow $1 ab_t:file"));
    }

    const std::string line = avc("1700000000.100:1", "read", "system_u:system_r:a_t:s0",
                                 "system_u:object_r:a++(?#)b_t:s0", "file");
    // RunDir writes no working log, so unlike in check there is no earlier rule. The type holds
    // characters that no policy name may have, the record gives no rule, and the run ends as
    // Perfect. x_iface is there to match if the type were taken for a pattern.
    testsupport::RunDir d("a,b,x_iface,allow $1 ab_t:file { read };,\na++(?#)b,a++(?#)b,a++(?#)b,\n");
    const testsupport::HangGuard guard(std::chrono::seconds(10), "a run on the type a++(?#)b_t");
    EXPECT_EQ(d.run_on(line + "\n"), RunOutcome::Perfect);
    EXPECT_EQ(d.module(), testsupport::kPerfectModule);
}
