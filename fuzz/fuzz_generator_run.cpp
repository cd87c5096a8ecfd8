// Fuzz target: a whole generator run in a temporary directory.
//
// Input: one flag byte, then up to three sections separated by "\n%%%%\n":
// the audit log, the catalogue and the earlier working log.
//   bit 0     the last-30-minutes window instead of all time
//   bit 1     no working log file before the run
//   bit 2     no catalogue file
//   bit 3     the module file exists beforehand with old content
//   bits 4-6  1: audit log path is a directory, 2: catalogue, 3: working log,
//             4: module file
// After the run: the outcome fits the files, the module file holds the module
// or the message and no allow line of it holds anything but policy names, the
// working log is exactly what the reference below makes of the earlier one
// and the audit log (the earlier bytes, but an interrupted append, which is
// cut off, then the records after the anchor, or those the bound lets
// through), the run says exactly the lines that are no records, and no
// temporary module file and no file descriptor is left. Every file is
// removed after each input.
#include "fuzz/check.h"
#include "generator/files.h"
#include "generator/intake/working_log.h"
#include "generator/pattern.h"
#include "generator/run.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& work_dir()
{
    static const fs::path dir = [] {
        // In memory where there is a tmpfs: every run flushes the module
        // file to disk, which a disk makes the slowest part of an input.
        std::error_code ec;
        const fs::path base = ::access("/dev/shm", W_OK) == 0 && fs::is_directory("/dev/shm", ec)
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        std::string templ = (base / "quorlin-fuzz-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        static std::string keep = templ;
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(keep, ec);
        });
        return fs::path(templ);
    }();
    return dir;
}

void write(const fs::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

int open_fds()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

std::string_view next_section(std::string_view& rest, bool& present)
{
    static constexpr std::string_view kSep = "\n%%%%\n";
    present = !rest.empty();
    const std::size_t at = rest.find(kSep);
    const std::string_view section = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + kSep.size());
    return section;
}

// ---- the reference of the working-log update, written plainly: whole
// texts in memory, lines split one by one, patterns for the scanners.

constexpr std::size_t kLongest = 65536;

const generator::Pattern kStampExp("\\([0-9]{10}");
const generator::Pattern kInterpretedExp("audit\\([^)]* [^)]*\\)");

bool has(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// A line of at most kLongest bytes with "denied" and a stamp.
bool is_record(std::string_view line)
{
    return line.size() <= kLongest && has(line, "denied") && kStampExp.found_in(line);
}

struct Lines {
    std::vector<std::string_view> whole;  // lines that end in a line feed, without it
    std::string_view tail;                // the piece after the last line feed
};

Lines split(std::string_view text)
{
    Lines lines;
    for (std::size_t at = 0;;) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) {
            lines.tail = text.substr(at);
            return lines;
        }
        lines.whole.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
}

struct Expected {
    std::string working;              // the working log after the run
    std::vector<std::string> unread;  // what the run says it did not read
};

Expected expected_update(const std::string& working_path, std::string earlier, const std::string& audit_path,
                         std::string_view audit)
{
    const Lines source = split(audit);
    std::vector<std::string_view> records;
    generator::UnreadLines audit_unread{audit_path, 0, false, 0};
    for (std::string_view line : source.whole) {
        if (line.size() > kLongest) {
            ++audit_unread.over_long;
        } else if (is_record(line)) {
            records.push_back(line);
        } else if (has(line, "denied")) {
            ++audit_unread.unstamped;
            audit_unread.interpreted = audit_unread.interpreted || kInterpretedExp.found_in(line);
        }
    }
    if (source.tail.size() > kLongest)
        ++audit_unread.over_long;

    // An unterminated last piece that begins a denial line of the log is
    // the rest of an interrupted append: cut off.
    Lines wl = split(earlier);
    if (!wl.tail.empty() && wl.tail.size() <= kLongest) {
        for (std::string_view line : source.whole) {
            if (line.size() <= kLongest && has(line, "denied") && line.substr(0, wl.tail.size()) == wl.tail) {
                earlier.resize(earlier.size() - wl.tail.size());
                wl = split(earlier);
                break;
            }
        }
    }
    std::vector<std::string_view> lines;  // whole lines of the working log that are not too long
    std::size_t working_over_long = 0;
    for (std::string_view line : wl.whole) {
        if (line.size() > kLongest)
            ++working_over_long;
        else
            lines.push_back(line);
    }
    if (wl.tail.size() > kLongest)
        ++working_over_long;

    // The anchor and its copies at the end of the working log's records.
    std::string_view anchor;
    std::size_t k = 0;
    for (std::string_view line : lines) {
        if (!is_record(line))
            continue;
        if (k > 0 && line == anchor) {
            ++k;
        } else {
            anchor = line;
            k = 1;
        }
    }

    std::vector<std::string_view> appended;
    const auto found = k == 0 ? records.end() : std::find(records.begin(), records.end(), anchor);
    if (k == 0) {
        appended = records;
    } else if (found != records.end()) {
        std::size_t m = 0;
        while (found + static_cast<long>(m) != records.end() && found[static_cast<long>(m)] == anchor)
            ++m;
        appended.assign(found + static_cast<long>(std::min(k, m)), records.end());
    } else {
        // The bound: the stamp of the last line, and the trailing lines that
        // share its full stamp, each copy held once.
        std::vector<std::string_view> from_end(lines.rbegin(), lines.rend());
        if (!wl.tail.empty() && wl.tail.size() <= kLongest)
            from_end.insert(from_end.begin(), wl.tail);
        generator::Stamp bound;
        std::unordered_map<std::string_view, std::size_t> held;
        for (std::size_t i = 0; i < from_end.size(); ++i) {
            const auto stamp = generator::record_stamp(from_end[i]);
            if (i == 0) {
                if (stamp)
                    bound = *stamp;
                if (!bound.full)
                    break;
            } else if (!stamp || !generator::same_full_stamp(*stamp, bound)) {
                break;
            }
            ++held[from_end[i]];
        }
        for (std::string_view r : records) {
            const auto stamp = generator::record_stamp(r);
            if (generator::stamp_later(*stamp, bound)) {
                appended.push_back(r);
            } else if (generator::same_full_stamp(*stamp, bound)) {
                if (held[r] > 0)
                    --held[r];
                else
                    appended.push_back(r);
            }
        }
    }

    Expected e;
    e.working = earlier;
    if (!appended.empty() && !wl.tail.empty())
        e.working += '\n';
    for (std::string_view r : appended)
        e.working.append(r).push_back('\n');
    std::vector<generator::UnreadLines> unread;
    if (audit_unread.unstamped > 0 || audit_unread.over_long > 0)
        unread.push_back(audit_unread);
    if (working_over_long > 0)
        unread.push_back({working_path, 0, false, working_over_long});
    e.unread = generator::unread_sentences(unread);
    return e;
}

// True when a line of the working log gives the rules a denial line.
bool holds_a_denial_line(std::string_view working)
{
    const Lines lines = split(working);
    const auto denial = [](std::string_view line) { return line.size() <= kLongest && has(line, "denied"); };
    return std::any_of(lines.whole.begin(), lines.whole.end(), denial) || denial(lines.tail);
}

// An allow line holds policy names, blanks and the rule's own punctuation
// only. (The permission text inside the braces is cut by fixed counts, so a
// group without its inner blanks, "{read}" or "{o }", leaves a part or none.)
const generator::Pattern kPolicyRule("\\Aallow [A-Za-z0-9_]+ [A-Za-z0-9_]+:[a-z0-9_]+ \\{[ \\ta-z0-9_]*\\};\\z");

const std::string kBanner =
    "####################################################\n"
    "##### This file was generated by quorlin2.12\n"
    "####################################################\n"
    "module my_policy_by_quorlin 1.0.0;\n"
    "\n"
    "require {\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool present = false;
    const std::string_view audit = next_section(rest, present);
    const std::string_view catalogue = next_section(rest, present);
    const std::string_view working = next_section(rest, present);

    const bool window = flags & 1;
    const bool no_working = flags & 2;
    const bool no_catalogue = flags & 4;
    const bool old_module = flags & 8;
    const unsigned dir_choice = (flags >> 4) & 7;

    const fs::path& dir = work_dir();
    generator::RunOptions options;
    options.paths.audit_log = dir / "audit.log";
    options.paths.catalogue = dir / "dravik_interface.csv";
    options.paths.working_log = dir / "audit_log_mine_must_be_here";
    options.paths.module_file = dir / "my_policy_by_quorlin.te";
    options.clock = [] { return std::int64_t{1700001900}; };
    options.policy.mode = generator::PolicyChoice::Mode::None;
    options.include_dir.clear();
    const fs::path audit_p = options.paths.audit_log, catalogue_p = options.paths.catalogue,
                   working_p = options.paths.working_log, module_p = options.paths.module_file;

    const bool audit_dir = dir_choice == 1, catalogue_dir = dir_choice == 2, working_dir = dir_choice == 3,
               module_dir = dir_choice == 4;
    if (audit_dir)
        fs::create_directory(audit_p);
    else
        write(audit_p, audit);
    if (catalogue_dir)
        fs::create_directory(catalogue_p);
    else if (!no_catalogue)
        write(catalogue_p, catalogue);
    if (working_dir)
        fs::create_directory(working_p);
    else if (!no_working)
        write(working_p, working);
    if (module_dir)
        fs::create_directory(module_p);
    else if (old_module)
        write(module_p, "old module\n");

    const int fds_before = open_fds();
    generator::TimeRange range;
    if (window)
        range.set_time();
    const generator::RunResult result = generator::run_generator(options, range);
    const generator::RunOutcome outcome = result.outcome;
    if (open_fds() != fds_before)
        fuzzcheck::fail("a file descriptor was left open");

    using generator::RunOutcome;
    const std::string module = module_dir ? std::string() : generator::read_whole_file(module_p).value_or("");
    const bool catalogue_ok = !no_catalogue && !catalogue_dir;
    const bool audit_ok = !audit_dir && !audit.empty();
    std::string earlier = no_working ? std::string() : std::string(working);

    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind(".my_policy_by_quorlin.te.", 0) == 0)
            fuzzcheck::fail("a temporary module file was left", entry.path().string());

    if (module_dir) {
        // Every path that writes the module file refuses the directory.
        if (outcome != RunOutcome::ModuleUnwritable)
            fuzzcheck::fail("module path is a directory, yet not ModuleUnwritable");
    } else if (working_dir && catalogue_ok && audit_ok) {
        if (outcome != RunOutcome::WorkingLogFailed)
            fuzzcheck::fail("working log is a directory, yet not WorkingLogFailed");
        if (module != "old module\n" && !(module.empty() && !old_module))
            fuzzcheck::fail("the module file changed although the working log failed", module);
    } else if (!catalogue_ok) {
        if (outcome != RunOutcome::MissingCatalogue)
            fuzzcheck::fail("no catalogue, yet not the missing-catalogue exit");
        if (!module_dir && module != std::string(generator::kMissingCatalogueMessage) + "\n")
            fuzzcheck::fail("missing-catalogue message", module);
    } else if (!audit_ok) {
        if (outcome != RunOutcome::NoAuditLine)
            fuzzcheck::fail("no audit line, yet not the no-line exit");
        if (!module_dir && module != std::string(generator::kNoAuditLineMessage) + "\n")
            fuzzcheck::fail("no-line message", module);
    } else if (outcome == RunOutcome::Perfect) {
        // When no rule is left, the message may be followed by what was set aside.
        const std::string perfect =
            std::string(generator::kPerfectMessage1) + "\n" + generator::kPerfectMessage2 + "\n";
        if (module.compare(0, perfect.size(), perfect) != 0 ||
            (module.size() > perfect.size() && module.compare(perfect.size(), 13, "\n# Set aside:") != 0))
            fuzzcheck::fail("perfect message", module);
    } else if (outcome == RunOutcome::Module) {
        if (module.compare(0, kBanner.size(), kBanner) != 0)
            fuzzcheck::fail("module does not start with the banner", module.substr(0, 200));
        if (module.back() != '\n')
            fuzzcheck::fail("module does not end with a line feed", module.substr(module.size() - 80));
        std::string_view module_rest = module;
        while (!module_rest.empty()) {
            const std::string_view line = module_rest.substr(0, module_rest.find('\n'));
            module_rest.remove_prefix(std::min(module_rest.size(), line.size() + 1));
            // "allow" and a blank: a call line can start with "allow" too,
            // when the interface's name does (allowread_home(staff_t)).
            if (line.substr(0, 6) == "allow " && !kPolicyRule.found_in(line))
                fuzzcheck::fail("an allow line that is not made of policy names", line);
        }
    } else {
        fuzzcheck::fail("unexpected outcome");
    }

    // The working log is what the reference makes of it; the early exits
    // leave it untouched.
    if (working_dir) {
        if (!fs::is_directory(working_p))
            fuzzcheck::fail("the working log directory was replaced");
    } else {
        const bool exists = fs::exists(working_p);
        const std::string after = exists ? generator::read_whole_file(working_p).value_or("") : std::string();
        if (!catalogue_ok || !audit_ok) {
            if (exists != !no_working || after != earlier)
                fuzzcheck::fail("an early exit changed the working log", after, earlier);
        } else {
            const Expected want = expected_update(options.paths.working_log, earlier, options.paths.audit_log, audit);
            if (after != want.working)
                fuzzcheck::fail("the working log is not what the reference makes of it", after.substr(0, 400),
                                want.working.substr(0, 400));
            // Denial lines that give no rule end the run as a log without any.
            if (!module_dir && outcome != RunOutcome::Perfect && !holds_a_denial_line(after))
                fuzzcheck::fail("no perfect message although the working log holds no denial");
            if (!module_dir && result.unread != want.unread)
                fuzzcheck::fail("the run says other lines were not read than the reference",
                                result.unread.empty() ? "" : result.unread.front(),
                                want.unread.empty() ? "" : want.unread.front());
        }
    }

    std::error_code ec;
    for (const fs::path& p : {audit_p, catalogue_p, working_p, module_p})
        fs::remove_all(p, ec);
    return 0;
}
