// Hostile and broken input: every case ends the run normally (a module or
// one of the three messages) and the working log keeps every earlier byte.
// Also the inputs that fuzzing found, and the denial parser and catalogue
// readers compared with the documented patterns (fuzz/reference.h) on tricky
// bytes.
#include "../../fuzz/reference.h"
#include "catalogue/readers.h"
#include "intake/denials.h"
#include "intake/run.h"
#include "support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace generator;
using namespace std::string_literals;
using testsupport::avc;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The usual denial of these tests: a_t reading a file of type b_t.
std::string denial(const std::string& stamp = "1700000000.100:1", const std::string& extra = "")
{
    return avc(stamp, "read", "system_u:system_r:a_t:s0", "system_u:object_r:b_t:s0", "file", extra);
}

const std::string kSyscall =
    "type=SYSCALL msg=audit(1700000000.100:1): arch=c000003e syscall=257 success=no exit=-13 comm=\"httpd\"";

// An older record already in the working log before the run.
const std::string kEarlier =
    avc("1600000000.100:7", "getattr", "system_u:system_r:old_t:s0", "system_u:object_r:old_file_t:s0", "dir");

const std::string kCatalogue = "a,b,mymodule_read_data,allow $1 b_t:file { read getattr };,\n";

const std::string& kMissing = testsupport::kMissingModule;
const std::string& kNoLine = testsupport::kNoLineModule;
const std::string& kPerfect = testsupport::kPerfectModule;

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

enum class DirAt { None, AuditLog, Catalogue, WorkingLog, ModuleFile };

struct Case {
    std::string name;
    std::optional<std::string> audit = std::nullopt;      // nullopt: no file
    std::optional<std::string> catalogue = std::nullopt;  // nullopt: no file
    std::string working = kEarlier + "\n";
    DirAt dir = DirAt::None;
    RunOutcome outcome = RunOutcome::Module;
    std::optional<std::string> module = std::nullopt;     // the whole module file
    std::vector<std::string> lines = {};                  // whole lines the module holds
    std::vector<std::string> absent = {};                 // texts the module does not hold
    std::optional<std::string> appended = std::nullopt;   // exactly what the working log gains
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

std::string printable(const std::string& s)
{
    std::string out;
    for (const unsigned char c : s.substr(0, 300)) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return s.size() > 300 ? out + "...(" + std::to_string(s.size()) + " bytes)" : out;
}

// Runs the case in a fresh directory and checks everything it names. The
// early exits and an unusable working log must leave the working log as it
// was; otherwise it must be its earlier content plus `appended`.
std::string check(const Case& c)
{
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunOptions options;
    options.paths = testsupport::run_paths(dir);
    const std::int64_t now = c.clock;
    options.clock = [now] { return now; };
    const Paths& p = options.paths;

    if (c.audit)
        write_file(p.audit_log, *c.audit);
    if (c.catalogue)
        write_file(p.catalogue, *c.catalogue);
    write_file(p.module_file, "old module\n");
    const std::string* dir_path = c.dir == DirAt::AuditLog     ? &p.audit_log
                                  : c.dir == DirAt::Catalogue  ? &p.catalogue
                                  : c.dir == DirAt::WorkingLog ? &p.working_log
                                  : c.dir == DirAt::ModuleFile ? &p.module_file
                                                               : nullptr;
    if (dir_path) {
        std::filesystem::remove(*dir_path);
        std::filesystem::create_directory(*dir_path);
        write_file(*dir_path + "/inside", "kept");
    }
    if (c.dir != DirAt::WorkingLog)
        write_file(p.working_log, c.working);

    TimeRange range;
    if (c.window)
        range.set_time();
    EXPECT_EQ(run_generator(options, range), c.outcome);

    if (dir_path) {
        EXPECT_TRUE(std::filesystem::is_directory(*dir_path));
        EXPECT_EQ(read_file(*dir_path + "/inside"), "kept");
    }
    if (c.dir != DirAt::WorkingLog) {
        const std::string after = read_file(p.working_log);
        const std::string want = c.working + c.appended.value_or("");
        EXPECT_TRUE(after == want) << "working log\n  is:   " << printable(after) << "\n  want: " << printable(want);
    }
    if (c.dir == DirAt::ModuleFile)
        return {};
    const std::string module = read_file(p.module_file);
    if (c.module) {
        EXPECT_TRUE(module == *c.module) << "module\n" << printable(module) << "\nwant\n" << printable(*c.module);
    }
    const auto module_lines = split_lines(module);
    for (const std::string& line : c.lines)
        EXPECT_NE(std::find(module_lines.begin(), module_lines.end(), line), module_lines.end())
            << "no line " << printable(line) << " in\n" << printable(module);
    for (const std::string& text : c.absent)
        EXPECT_EQ(module.find(text), std::string::npos) << printable(text) << " in\n" << printable(module);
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
         .audit = denial("1700000000.100:1") + "\n" + denial("1700000000.100:2") + "\n",
         .catalogue = "",
         .working = denial("1700000000.100:1", long_name) + "\n",
         .lines = {"allow a_t b_t:file { read };"},
         .appended = denial("1700000000.100:2") + "\n"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        check(c);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    }
}

// ---------------------------------------------------------------- bytes

TEST(HardeningBadInput, NulBytesInvalidUtf8AndCrLf)
{
    const std::string nul_comm = denial("1700000000.100:1", " exe=\"/a\0b\"\0"s);
    const std::string bad_utf8 = denial("1700000000.100:1", " name=\"\xff\xfe\xc3\x28\xe2\x82\"");
    const std::string nul_perms =
        avc("1700000000.100:1", "read\0\xff"s, "system_u:system_r:a_t:s0", "system_u:object_r:b_t:s0", "file");
    const std::string bad_type =
        avc("1700000000.100:1", "read", "system_u:system_r:a_t:s0", "system_u:object_r:b\xff_t:s0", "file");
    const std::string crlf_audit = kSyscall + "\r\n" + denial() + "\r\n";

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
        {.name = "NUL and 0xff inside the permissions are copied into the rule",
         .audit = nul_perms + "\n",
         .catalogue = "",
         .lines = {"allow a_t b_t:file { read\0\xff };"s},
         .appended = nul_perms + "\n"},
        // No "t_" before a name character in the reversed context: the whole context stays.
        {.name = "0xff inside the target type",
         .audit = bad_type + "\n",
         .catalogue = "",
         .lines = {"allow a_t tcontext=system_u:object_r:b\xff_t:s0:file { read };"},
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
         .audit = denial("1700000000.100:1") + "\n" + denial("1700000000.100:2") + "\n",
         .catalogue = "",
         .working = kEarlier + "\r\n" + denial("1700000000.100:1") + "\r\n",
         .module = kPlainModule,
         .appended = denial("1700000000.100:2") + "\n"},
    };
    for (const Case& c : cases)
        check(c);
}

// ---------------------------------------------------------------- directories

TEST(HardeningBadInput, PathsThatAreDirectories)
{
    const std::string audit = denial() + "\n";
    const Case cases[] = {
        {.name = "audit log",
         .audit = audit,
         .catalogue = kCatalogue,
         .dir = DirAt::AuditLog,
         .outcome = RunOutcome::NoAuditLine,
         .module = kNoLine},
        {.name = "catalogue",
         .audit = audit,
         .catalogue = std::nullopt,
         .dir = DirAt::Catalogue,
         .outcome = RunOutcome::MissingCatalogue,
         .module = kMissing},
        // The working log can be neither read nor appended to: no denial line.
        {.name = "working log",
         .audit = audit,
         .catalogue = kCatalogue,
         .dir = DirAt::WorkingLog,
         .outcome = RunOutcome::Perfect,
         .module = kPerfect},
        // Nothing can be written; the working log was updated before.
        {.name = "module file",
         .audit = audit,
         .catalogue = kCatalogue,
         .dir = DirAt::ModuleFile,
         .outcome = RunOutcome::ModuleUnwritable,
         .appended = audit},
    };
    for (const Case& c : cases)
        check(c);
}

// ---------------------------------------------------------------- metacharacters

TEST(HardeningBadInput, ContextsHoldingPatternMetacharacters)
{
    auto target = [](const std::string& type, const std::string& stamp = "1700000000.100:1") {
        return avc(stamp, "read", "system_u:system_r:a_t:s0", "system_u:object_r:" + type + ":s0", "file");
    };
    const std::string dot = target("a.c_t");
    const std::string paren = target("x(y_t");
    const std::string nested = target("(x+x+)+y_t");
    const std::string alternative = target("q|z_t");
    const std::string dollar = avc("1700000000.100:1", "read", "system_u:system_r:a$\\b_t:s0",
                                   "system_u:object_r:b_t:s0", "file");

    const Case cases[] = {
        // The key is a pattern: the dot matches the b of abc_t.
        {.name = "a dot in the type matches any character of a catalogue type",
         .audit = dot + "\n",
         .catalogue = "a,b,dot_iface,allow $1 abc_t:file { read };,\n",
         .lines = {"allow a_t a.c_t:file { read };", "dot_iface(a_t)"},
         .appended = dot + "\n"},
        {.name = "an unbalanced parenthesis makes a key that never matches",
         .audit = paren + "\n",
         .catalogue = "a,b,paren_iface,allow $1 x(y_t:file { read };,\n",
         .lines = {"allow a_t x(y_t:file { read };"},
         .absent = {"paren_iface("},
         .appended = paren + "\n"},
        {.name = "nested repeats against a long run of x end without a match",
         .audit = nested + "\n",
         .catalogue = "a,b,nested_iface,allow $1 " + std::string(5000, 'x') + ":file { read };,\n",
         .lines = {"allow a_t (x+x+)+y_t:file { read };"},
         .absent = {"nested_iface("},
         .appended = nested + "\n"},
        // " q|z_t:file" is " q" or "z_t:file".
        {.name = "an alternative in the type matches either side",
         .audit = alternative + "\n",
         .catalogue = "a,b,alt_iface,allow $1 qq_t:dir { search };,\n",
         .lines = {"allow a_t q|z_t:file { read };", "alt_iface(a_t)"},
         .appended = alternative + "\n"},
        // The allow line keeps the type as it is; the rule index takes the
        // first run of name characters ending in _t as the domain (b_t).
        {.name = "a dollar and a backslash in the source type",
         .audit = dollar + "\n",
         .catalogue = kCatalogue,
         .lines = {"allow a$\\b_t b_t:file { read };", "mymodule_read_data(b_t)"},
         .absent = {"type a$"},
         .appended = dollar + "\n"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        check(c);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
    }
}

// ---------------------------------------------------------------- times

TEST(HardeningBadInput, RecordTimesPast2038)
{
    const std::string at_2100 = denial("4102444800.000:5");
    const std::string at_2100_next = denial("4102444800.000:6");
    const std::string at_2100_plus_1 = avc("4102444801.000:1", "write", "system_u:system_r:a_t:s0",
                                           "system_u:object_r:b_t:s0", "file");
    const std::string before_window = avc("4102444799.999:9", "unlink", "system_u:system_r:a_t:s0",
                                          "system_u:object_r:b_t:s0", "file");
    const std::string int32_max = denial("2147483647.000:1");
    const std::string int32_max_plus_1 = avc("2147483648.000:1", "write", "system_u:system_r:a_t:s0",
                                             "system_u:object_r:b_t:s0", "file");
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
        char buf[16];
        std::snprintf(buf, sizeof buf, "t%05d_t", i);
        return std::string(buf);
    };
    std::string audit, catalogue;
    for (int i = 0; i < kKeys; ++i) {
        audit += avc("1700000000." + std::to_string(100 + i) + ":" + std::to_string(i), "read",
                     "system_u:system_r:a_t:s0", "system_u:object_r:" + type(i) + ":s0", "file") +
                 "\n";
        if (i % 100 == 0)
            catalogue += "a,b,read_" + type(i) + ",allow $1 " + type(i) + ":file { read getattr };,\n";
    }
    Case c{.name = "10,000 keys", .audit = audit, .catalogue = catalogue, .appended = audit};
    for (int i = 0; i < kKeys; i += 100)
        c.lines.push_back("read_" + type(i) + "(a_t)");
    for (const int i : {0, 1, 4999, 9999})
        c.lines.push_back("allow a_t " + type(i) + ":file { read };");
    const auto start = std::chrono::steady_clock::now();
    const std::string module = check(c);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    // One allow line and one type line per key.
    int allow_lines = 0, type_lines = 0;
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
    };
}

}  // namespace

TEST(HardeningPatterns, DenialParserEqualsThePatternsOnTrickyAndFixtureLines)
{
    std::vector<std::string> lines = tricky_denial_lines();
    for (const std::string& line : testsupport::fixture_log_lines())
        lines.push_back(line);

    for (const std::int64_t bound : {std::int64_t{0}, std::int64_t{1700000100}}) {
        DenialParser parser(bound);
        reference::DenialParser ref(bound);
        for (const std::string& line : lines) {
            parser.feed(line);
            ref.feed(line);
            EXPECT_TRUE(parser.policy_selinux() == ref.policy_selinux)
                << "line " << printable(line) << "\n  rule:    " << printable(parser.policy_selinux())
                << "\n  pattern: " << printable(ref.policy_selinux);
        }
        List v2, v_role;
        parser.finish(v2, v_role);
        EXPECT_TRUE(std::equal(v2.begin(), v2.end(), ref.rules.begin(), ref.rules.end()));
        EXPECT_TRUE(std::equal(v_role.begin(), v_role.end(), ref.roles.begin(), ref.roles.end()));
    }
}

TEST(HardeningPatterns, CatalogueReadersEqualThePatternsOnTrickyLines)
{
    struct Case {
        std::string key;
        std::string line;
    };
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

namespace {

// Runs `fn` in a child process: 0 when it returned true within `limit`, 1
// when it returned false, -1 when it had to be killed. A hang then fails the
// test at once instead of stopping the whole test program.
int finishes_within(std::chrono::seconds limit, const std::function<bool()>& fn)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(fn() ? 0 : 1);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

}  // namespace

// Boost 1.74 never returns from compiling a possessive quantifier followed by
// a comment group and another character ("a++(?#)b"); a key is built from the
// target type of a denial, so one audit line could stop every later run.
TEST(HardeningHangs, KeysThatBoostCannotCompileEndTheRun)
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
        EXPECT_EQ(finishes_within(std::chrono::seconds(10),
                                  [key] {
                                      const KeyTest test(key);
                                      (void)test(std::string(" ") + key);
                                      return true;
                                  }),
                  0);
    }

    const std::string line = avc("1700000000.100:1", "read", "system_u:system_r:a_t:s0",
                                 "system_u:object_r:a++(?#)b_t:s0", "file");
    const int result = finishes_within(std::chrono::seconds(10), [&line] {
        TempDir dir;
        RunOptions options;
        options.paths = {dir.file("audit.log"), dir.file("c.csv"), dir.file("w.log"), dir.file("m.te")};
        write_file(options.paths.audit_log, line + "\n");
        write_file(options.paths.catalogue, "a,b,x_iface,allow $1 ab_t:file { read };,\n");
        TimeRange range;
        const bool module = run_generator(options, range) == RunOutcome::Module;
        const auto lines = split_lines(read_file(options.paths.module_file));
        return module && std::find(lines.begin(), lines.end(), "allow a_t a++(?#)b_t:file { read };") != lines.end();
    });
    EXPECT_EQ(result, 0) << (result < 0 ? "the run did not end" : "no module with the rule");
}
