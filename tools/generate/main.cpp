// quorlin-generate: one generator run in the current directory, without a
// display, then the module source on standard output.
#include "generator/files.h"
#include "generator/run.h"
#include "generator/workdir.h"
#include "tools/common/options.h"
#include "tools/review/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitCantCreate = 73;   // module file cannot be written
constexpr int kExitIoError = 74;      // working log cannot be read or appended to, or standard output written
constexpr int kExitNoReview = 69;     // the review could not be made (headers, m4)
constexpr int kExitConfig = 78;       // the working directory is not safe for root

void usage(std::ostream& out)
{
    out << "Usage: quorlin-generate [--audit-log FILE] [--last-30-minutes]\n"
           "                        [--review | --review-only] [--review-format=text|tsv]\n"
           "                        [--policy FILE | --no-policy] [--review-include-dir DIR]\n"
           "\n"
           "Runs the quorlin generator in the current directory: brings the working log\n"
           "./audit_log_mine_must_be_here up to date from the audit log, writes the\n"
           "module source ./my_policy_by_quorlin.te from it and the interface catalogue\n"
           "./dravik_interface.csv, and prints the module source. Records are also read\n"
           "from the rotated logs FILE.9 ... FILE.1 beside the audit log. Rules that name\n"
           "what the binary policy lacks, or words that m4 would replace, are set aside\n"
           "and listed at the end of the module. Messages go to standard error.\n"
           "\n"
           "  --audit-log FILE    read denials from FILE (default /var/log/audit/audit.log)\n"
           "  --last-30-minutes   only denials of the last 30 minutes become rules\n"
           "  --review            after the module source, print a review of each of its\n"
           "                      lines: why it is there, what it grants, what of that no\n"
           "                      denial asked for, what is dangerous, what would not install\n"
           "  --review-only       print the review instead of the module source\n"
           "  --review-format=F   text (default) or tsv, one grant per line\n"
           "  --policy FILE       binary policy to check the rules and the review against\n"
           "                      (default: the installed one; --review-policy is another\n"
           "                      name for it)\n"
           "  --no-policy         set nothing aside for the policy (no review then)\n"
           "  --review-include-dir DIR  interface folder the calls are expanded with and\n"
           "                      whose macros no rule may name\n"
           "                      (default /usr/share/selinux/devel/include)\n"
           "  --help              show this help\n"
           "  --version           show the version\n"
           "\n"
           "Exit status: 0 module or \"perfect\" message written, 1 catalogue missing,\n"
           "2 audit log empty or unreadable, 73 module file not writable, 74 working log\n"
           "not readable or not appendable or standard output not writable, 64 bad option,\n"
           "69 review not possible (module written; also: a review with --no-policy),\n"
           "78 working directory not safe for root (nothing read or written).\n"
           "Review a generated module before you install it.\n";
}

// Why root must not work in the current directory, or nothing; `dir` is
// the directory as the message names it.
std::optional<std::string> unsafe_here(std::string& dir)
{
    dir = ".";
    if (char* here = getcwd(nullptr, 0)) {
        dir = here;
        std::free(here);
    }
    return generator::unsafe_working_directory(dir, geteuid());
}

}  // namespace

int main(int argc, char** argv)
{
    umask(077);
    generator::RunOptions options;
    generator::TimeRange& range = generator::process_time_range();
    enum class Review { None, After, Only } review = Review::None;
    std::string review_format;
    review::ReviewOptions review_options;
    bool no_policy = false;
    // Not a regular file: said by the run when it reads the policy, which
    // opens it without waiting, and by the review, which then checks none.
    std::string policy_unusable;

    const std::vector<cli::Option> table = {
        cli::regular_file("--audit-log", options.paths.audit_log, "needs a file name"),
        cli::flag("--last-30-minutes", [&] { range.set_time(); }),
        cli::flag("--review", [&] { review = review == Review::Only ? Review::Only : Review::After; }),
        cli::flag("--review-only", [&] { review = Review::Only; }),
        {"--review-format", true,
         [&](const std::string& format) {
             review_format = format;
             return format == "text" || format == "tsv" ? std::string() : "--review-format is text or tsv";
         }},
        cli::policy_file("--policy", review_options.policy, policy_unusable),
        cli::policy_file("--review-policy", review_options.policy, policy_unusable),
        cli::flag("--no-policy", [&] { no_policy = true; }),
        cli::folder("--review-include-dir", review_options.include_dir),
    };
    if (const auto status = cli::parse({"quorlin-generate", usage}, table, argc, argv))
        return *status;
    if (no_policy && !review_options.policy.empty()) {
        std::cerr << "quorlin-generate: --policy and --no-policy exclude each other\n";
        return cli::kExitUsage;
    }
    std::string here;
    if (const auto unsafe = unsafe_here(here)) {
        std::cerr << "quorlin-generate: the working directory " << here << " is not safe for root: " << *unsafe
                  << "; nothing was read or written\n";
        return kExitConfig;
    }
    if (no_policy)
        options.policy.mode = generator::PolicyChoice::Mode::None;
    else if (!review_options.policy.empty())
        options.policy = {generator::PolicyChoice::Mode::File, review_options.policy};
    options.include_dir = review_options.include_dir;

    const generator::RunResult result = generator::run_generator(options, range);
    if (!result.error.empty())
        std::cerr << "quorlin-generate: " << result.error << "\n";
    for (const std::vector<std::string>* lines : {&result.unread, &result.messages})
        for (const std::string& line : *lines)
            std::cerr << "quorlin-generate: " << line << "\n";
    switch (result.outcome) {
    case generator::RunOutcome::WorkingLogFailed: return kExitIoError;
    case generator::RunOutcome::ModuleUnwritable: return kExitCantCreate;
    default: break;
    }

    // A format alone asks for the review too.
    if (!review_format.empty() && review == Review::None)
        review = Review::After;
    const bool module_written = result.outcome == generator::RunOutcome::Module;

    // Standard output: what the module file now holds (or, with
    // --review-only, the review of it).
    int output_error = 0;
    if (review != Review::Only || !module_written)
        if (const std::optional<std::string> text = generator::read_whole_file(options.paths.module_file))
            if (std::fwrite(text->data(), 1, text->size(), stdout) != text->size())
                output_error = errno;

    if (review != Review::None && !module_written)
        std::cerr << "quorlin-generate: no module to review\n";
    if (review != Review::None && module_written && no_policy) {
        std::cerr << "quorlin-generate: the review needs a policy\n";
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return kExitIoError;
        return kExitNoReview;
    }
    if (review != Review::None && module_written) {
        if (review == Review::After)
            std::fputs("\n", stdout);
        if (std::fflush(stdout) != 0 && output_error == 0)
            output_error = errno;
        review_options.paths = options.paths;
        review_options.log_from_time_int = range.log_from_time_int;
        // No review is made for a standard output that already failed (said
        // below); one that fails while the review is written says so itself.
        if (output_error == 0 &&
            !review::print_review(review_options,
                                  review_format == "tsv" ? review::Format::Tsv : review::Format::Text, std::cout,
                                  std::cerr, "quorlin-generate"))
            return std::cout ? kExitNoReview : kExitIoError;
    }

    // What was printed must have arrived: behind a full disk, standard
    // output would otherwise hold a cut module under a status of success.
    if (std::fflush(stdout) != 0 && output_error == 0)
        output_error = errno;
    std::cout.flush();
    if (output_error != 0 || std::ferror(stdout) || !std::cout) {
        const std::string what = "cannot write standard output";
        std::cerr << "quorlin-generate: " << (output_error ? generator::with_errno(what, output_error) : what)
                  << "\n";
        return kExitIoError;
    }

    switch (result.outcome) {
    case generator::RunOutcome::MissingCatalogue: return 1;
    case generator::RunOutcome::NoAuditLine: return 2;
    default: return 0;
    }
}
