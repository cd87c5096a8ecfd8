/*
 * Builds inputs for generator tests, runs the generator in a private directory and reads back what
 * it wrote. A RunDir prepares the options once; run_on writes the audit log and calls run, which
 * keeps the full result in last, and module and working then read the output files. HangGuard ends
 * a stuck test process from a second thread, and the rest supplies record texts, fixture contents
 * and readable failure messages.
 */
#include "tests/generator/support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace testsupport {

std::string avc(const std::string& stamp, const std::string& perms, const std::string& scontext,
                const std::string& tcontext, const std::string& tclass, const std::string& extra)
{
    return "type=AVC msg=audit(" + stamp + "): avc:  denied  { " + perms + " } for  pid=812 comm=\"httpd\"" +
           extra + " dev=\"vda1\" ino=42 scontext=" + scontext + " tcontext=" + tcontext + " tclass=" + tclass +
           " permissive=0";
}

generator::Paths run_paths(const TempDir& dir)
{
    generator::Paths paths;
    paths.audit_log = dir.file("audit.log");
    paths.catalogue = dir.file("dravik_interface.csv");
    paths.working_log = dir.file("audit_log_mine_must_be_here");
    paths.module_file = dir.file("my_policy_by_quorlin.te");
    return paths;
}

RunDir::RunDir(const std::optional<std::string>& catalogue)
{
    options.paths = run_paths(dir);
    options.clock = [] { return kNow; };
    // No machine policy and no interface folder: m4's builtins alone.
    options.policy.mode = generator::PolicyChoice::Mode::None;
    options.include_dir.clear();
    if (catalogue)
        write_file(paths.catalogue, *catalogue);
}

generator::RunOutcome RunDir::run()
{
    last = generator::run_generator(options, range);
    return last.outcome;
}

generator::RunOutcome RunDir::run_on(const std::string& audit_log)
{
    write_file(paths.audit_log, audit_log);
    return run();
}

std::string RunDir::module() const { return read_file(paths.module_file); }
std::string RunDir::working() const { return read_file(paths.working_log); }

// The watcher thread may start before the constructor returns, so mutex_, ended_ and done_ must be
// initialised before watcher_, which is decided by their declaration order.
HangGuard::HangGuard(std::chrono::seconds limit, std::string what)
    : watcher_([this, limit, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
              std::fprintf(stderr, "hang: %s did not end within %lld s\n", what.c_str(),
                           static_cast<long long>(limit.count()));
              std::fflush(stderr);
              // A stuck thread cannot be unwound, so the process ends at once without destructors
              // or exit handlers; hence the flush above.
              std::_Exit(1);
          }
      })
{
}

HangGuard::~HangGuard()
{
    {
        // Setting done_ under the lock keeps the notice from falling between the watcher's test of
        // done_ and its sleep, which would delay the join until the limit.
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    ended_.notify_one();
    watcher_.join();
}

std::string printable(const std::string& s)
{
    std::string out;
    for (const char ch : s.substr(0, 300)) {
        // Where char is signed, byte 0xff would widen to a negative int and print as \xffffffff;
        // as unsigned char it prints as \xff.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(ch);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return s.size() > 300 ? out + "...(" + std::to_string(s.size()) + " bytes)" : out;
}

std::string denial_lines(const std::string& log)
{
    std::istringstream in(log);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find("denied") != std::string::npos)
            out += line + "\n";
    return out;
}

std::string fixture_path(const std::string& name) { return std::string(QUORLIN_FIXTURES) + "/" + name; }

std::string fixture(const std::string& name) { return read_file(fixture_path(name)); }

std::vector<std::string> fixture_log_lines()
{
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(QUORLIN_REAL_LOGS))
        std::cout << "note: " << QUORLIN_REAL_LOGS << " is absent; using the project's fixtures only\n";
    for (const char* dir : {QUORLIN_FIXTURES, QUORLIN_REAL_LOGS})
        if (std::filesystem::is_directory(dir))
            for (const auto& entry : std::filesystem::directory_iterator(dir))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
    // directory_iterator gives no fixed order; sorting keeps the line order, and so the parser
    // state carried between lines, the same from run to run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& f : files) {
        std::istringstream in(read_file(f.string()));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    return lines;
}

}  // namespace testsupport
