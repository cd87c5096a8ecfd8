// quorlin-generate: one generator run in the current directory, without a
// display, then the module source on standard output.
#include "intake/run.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int kExitUsage = 64;        // bad option
constexpr int kExitCantCreate = 73;   // module file cannot be written
constexpr int kExitIoError = 74;      // working log cannot be read or appended to

void usage(std::ostream& out)
{
    out << "Usage: quorlin-generate [--audit-log FILE] [--last-30-minutes]\n"
           "\n"
           "Runs the quorlin generator in the current directory: brings the working log\n"
           "./audit_log_mine_must_be_here up to date from the audit log, writes the\n"
           "module source ./my_policy_by_quorlin.te from it and the interface catalogue\n"
           "./dravik_interface.csv, and prints the module source. Records are also read\n"
           "from the rotated logs FILE.9 ... FILE.1 beside the audit log. Messages go to\n"
           "standard error.\n"
           "\n"
           "  --audit-log FILE    read denials from FILE (default /var/log/audit/audit.log)\n"
           "  --last-30-minutes   only denials of the last 30 minutes become rules\n"
           "  --help              show this help\n"
           "  --version           show the version\n"
           "\n"
           "Exit status: 0 module or \"perfect\" message written, 1 catalogue missing,\n"
           "2 audit log empty or unreadable, 73 module file not writable, 74 working log\n"
           "not readable or not appendable, 64 bad option.\n"
           "Review a generated module before you install it.\n";
}

}  // namespace

int main(int argc, char** argv)
{
    umask(077);
    generator::RunOptions options;
    generator::TimeRange& range = generator::process_time_range();

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            usage(std::cout);
            return 0;
        }
        if (arg == "--version") {
            std::cout << "quorlin-generate 2.12\n";
            return 0;
        }
        if (arg == "--last-30-minutes") {
            range.set_time();
        } else if (arg == "--audit-log") {
            if (i + 1 >= argc) {
                std::cerr << "quorlin-generate: --audit-log needs a file name\n";
                return kExitUsage;
            }
            options.paths.audit_log = argv[++i];
        } else if (arg.rfind("--audit-log=", 0) == 0) {
            options.paths.audit_log = arg.substr(std::strlen("--audit-log="));
        } else {
            std::cerr << "quorlin-generate: unknown option '" << arg << "' (try --help)\n";
            return kExitUsage;
        }
    }

    const generator::RunResult result = generator::run_generator(options, range);
    if (!result.error.empty())
        std::cerr << "quorlin-generate: " << result.error << "\n";
    switch (result.outcome) {
    case generator::RunOutcome::WorkingLogFailed: return kExitIoError;
    case generator::RunOutcome::ModuleUnwritable: return kExitCantCreate;
    default: break;
    }

    // Standard output: what the module file now holds.
    std::string text;
    if (generator::read_whole_file(options.paths.module_file, text))
        std::fwrite(text.data(), 1, text.size(), stdout);

    switch (result.outcome) {
    case generator::RunOutcome::MissingCatalogue: return 1;
    case generator::RunOutcome::NoAuditLine: return 2;
    default: return 0;
    }
}
