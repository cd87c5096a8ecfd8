// quorlin-catalogue: builds the interface catalogue ./dravik_interface.csv
// from the installed reference-policy interface files.
#include "generator/intake/frame.h"
#include "policy/installed.h"
#include "tools/catalogue/builder.h"
#include "tools/catalogue/stamp.h"
#include "tools/common/options.h"

#include <chrono>
#include <iostream>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

// Returned when the build or its stamp fails. Mistakes on the command line return cli::kExitUsage
// instead, so a script can tell a bad call from a failed build.
constexpr int kExitFailure = 1;
constexpr const char* kSelinuxDir = "/etc/selinux";

// Passed to cli::parse below. The defaults and limits in the text are plain words that nothing
// here ties to BuildOptions or to the code that applies them, so a change there has to be repeated
// here.
void usage(std::ostream& out)
{
    out << "Usage: quorlin-catalogue [--include-dir DIR] [--output FILE]\n"
           "                         [--policy FILE | --no-policy] [--nested-rules]\n"
           "\n"
           "Builds the interface catalogue that quorlin reads from the reference-policy\n"
           "interface files (*.if) below DIR: every interface's body is expanded by m4\n"
           "with the policy's own support files, and each allow rule it grants to its\n"
           "first parameter becomes one line \"layer,module,interface,allow $1 type:class\n"
           "{ permissions };,\".\n"
           "\n"
           "Interfaces with which a generated module would not build or install are left\n"
           "out: those that use MLS/MCS levels, those whose type transitions clash with\n"
           "each other's, and, checked against the installed policy (the highest policy.N\n"
           "of the SELINUXTYPE in /etc/selinux/config, read through libsepol)\n"
           "whenever there is one, those that need a type, boolean or role it lacks or\n"
           "whose type transitions clash with its own. When it cannot check, it says so\n"
           "on standard error and builds the catalogue unchecked.\n"
           "\n"
           "  --include-dir DIR   interface folder (default /usr/share/selinux/devel/include)\n"
           "  --output FILE       catalogue to write (default ./dravik_interface.csv), and\n"
           "                      its stamp FILE.stamp beside it\n"
           "  --policy FILE       check against this binary policy (failing if it cannot)\n"
           "  --no-policy         do not check against any policy\n"
           "  --nested-rules      also list the rules of the interfaces a body calls\n"
           "  --help              show this help\n"
           "  --version           show the version\n"
           "\n"
           "Exit status: 0 catalogue written, 1 failure (no interface files, a folder\n"
           "that cannot be read, m4 missing, failing or over its limits of 60 s CPU time\n"
           "and 1 GiB memory, policy given with --policy unreadable, output not\n"
           "writable, no safe temporary folder), 64 bad option. TMPDIR is used for\n"
           "the work folder only when no other user can change it, else /tmp.\n";
}

}  // namespace

// Works in a fixed order: parse the options, settle which policy to check against, note the input
// times, lock the output folder, build, stamp, release the lock, report. The times must be taken
// before the build, and the lock must cover both the catalogue and its stamp so that the two stay
// a pair.
int main(int argc, char** argv)
{
    // Set before anything is created: new files get no permissions for group and others unless
    // code sets them itself, and child processes inherit the mask.
    umask(077);
    catalogue::BuildOptions options;
    bool no_policy = false;
    std::string policy_unusable;
    // The entries write into the locals above by reference, so those are declared first and
    // outlive the table.
    const std::vector<cli::Option> table = {
        cli::folder("--include-dir", options.include_dir),
        cli::regular_file("--output", options.output),
        cli::policy_file("--policy", options.policy, policy_unusable),
        cli::flag("--no-policy", [&] { no_policy = true; }),
        cli::flag("--nested-rules", [&] { options.nested_rules = true; }),
    };
    // A status here ends the run and is returned as it stands; an empty result means the build
    // goes on.
    if (const auto status = cli::parse({"quorlin-catalogue", usage}, table, argc, argv))
        return *status;
    if (options.include_dir.empty() || options.output.empty()) {
        std::cerr << "quorlin-catalogue: empty folder or file name\n";
        return cli::kExitUsage;
    }
    // Refused rather than letting one option win: the branches below test no_policy first and
    // would silently ignore the named policy.
    if (no_policy && !options.policy.empty()) {
        std::cerr << "quorlin-catalogue: --policy and --no-policy exclude each other\n";
        return cli::kExitUsage;
    }
    options.progress = [](const std::string& line) { std::cerr << "quorlin-catalogue: " << line << std::endl; };

    // Holds why no policy was checked, for the closing warning. --no-policy and the search for an
    // installed policy fill it here; a reason in the build report replaces it later.
    std::string unchecked;
    if (no_policy) {
        unchecked = "--no-policy was given";
    } else if (options.policy.empty()) {
        options.policy = policy::find_installed_policy(kSelinuxDir, unchecked);
        // A policy that was searched for rather than named must not stop the build: a machine
        // without a usable one still gets its catalogue, with the warning at the end.
        options.policy_optional = true;
    } else if (!policy_unusable.empty()) {
        // Never read (it could block): the catalogue is built unchecked, as
        // with an installed policy that cannot be read.
        options.policy_optional = true;
    }

    // The times of the inputs before they are read: a header changed
    // during the build makes the stamp older than it.
    const catalogue::StampInputs stamp_inputs = catalogue::stamp_inputs(options.include_dir, options.policy);
    // A steady clock, so setting the system time cannot distort the figure. It starts before the
    // lock is taken, so any wait for another run counts too.
    const auto start = std::chrono::steady_clock::now();
    catalogue::BuildReport report;
    std::string error;
    // The lock the generator takes on its folder: writes there follow one
    // another, and only under it are temporaries of killed runs removed.
    generator::DirectoryLock output_lock;
    // The || keeps the build from starting without the lock; whichever of the two fails leaves its
    // message in error.
    if (!output_lock.lock(generator::folder_of(options.output), error) ||
        !catalogue::build_catalogue(options, report, error)) {
        std::cerr << "quorlin-catalogue: error: " << error << "\n";
        return kExitFailure;
    }
    // The stamp too is written under the lock.
    if (!catalogue::write_stamp(options.output, QUORLIN_VERSION, report.checked_policy, stamp_inputs, error)) {
        // The catalogue is already written at this point, but the run still counts as failed
        // without a stamp that matches it.
        std::cerr << "quorlin-catalogue: error: " << error << "\n";
        return kExitFailure;
    }
    // Nothing below touches the output folder, so other runs need not wait for the report.
    output_lock.release();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.unchecked_reason.empty())
        unchecked = report.unchecked_reason;
    // The report decides here, not options.policy: an optional policy can be named and still not
    // have been read.
    if (report.checked_policy.empty())
        std::cerr << "quorlin-catalogue: warning: the catalogue is NOT checked against an installed policy ("
                  << unchecked << "): modules that call its interfaces may need types this machine lacks "
                  << "and fail to install\n";
    else
        std::cerr << "quorlin-catalogue: checked against " << report.checked_policy << "\n";

    std::cerr << "quorlin-catalogue: wrote " << report.lines << " lines (" << report.requirement_lines
              << " of them requirement lines) for " << report.written << " of "
              << report.definitions << " interfaces to " << options.output << " in " << seconds << " s\n"
              << "quorlin-catalogue: left out: " << report.unreadable_name << " names the generator cannot read, "
              << report.needs_more_args << " needing more arguments than its calls pass, "
              << report.made_up_argument << " called with a made-up type, " << report.arguments_misfit
              << " whose parameters do not fit the call's arguments, " << report.deprecated
              << " deprecated, " << report.declares << " declaring types or roles, " << report.undefined_calls
              << " calling interfaces or macros the headers do not define, " << report.uses_levels
              << " using MLS/MCS levels or ranges, " << report.absent_from_policy
              << " needing what the checked policy lacks, " << report.not_expanded
              << " not expandable, " << report.no_rules << " without an allow rule for $1, "
              << report.unknown_attribute_rules << " with type transitions on attributes whose types no policy lists, "
              << report.clashes_with_policy << " with type transitions that clash with the checked policy's, "
              << report.clashes_in_catalogue << " with type transitions that clash with each other's\n"
              << "quorlin-catalogue: rules left out: " << report.rules_for_others << " for other subjects than $1, "
              << report.rules_absent_type << " on types the checked policy lacks, " << report.rules_misread
              << " the generator would misread, " << report.requirements_misread
              << " requirement lines it would misread";
    if (report.m4_warning_lines)
        std::cerr << "; m4 printed " << report.m4_warning_lines << " warning lines";
    std::cerr << "\n";
    return 0;
}
