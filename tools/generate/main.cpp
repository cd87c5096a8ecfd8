// quorlin-generate: one generator run in the current directory, without a
// display, then the module source on standard output.
#include "generator/files.h"
#include "generator/run.h"
#include "tools/common/options.h"
#include "tools/review/report.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

constexpr int kExitCantCreate = 73;   // module file cannot be written
constexpr int kExitIoError = 74;      // working log cannot be read or appended to, or standard output written
constexpr int kExitNoReview = 69;     // the review could not be made (headers, m4)

void usage(std::ostream& out)
{
    out << "Usage: quorlin-generate [--audit-log FILE] [--last-30-minutes]\n"
           "                        [--review | --review-only] [--review-format=text|tsv]\n"
           "                        [--review-policy FILE] [--review-include-dir DIR]\n"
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
           "  --review            after the module source, print a review of each of its\n"
           "                      lines: why it is there, what it grants, what of that no\n"
           "                      denial asked for, what is dangerous, what would not install\n"
           "  --review-only       print the review instead of the module source\n"
           "  --review-format=F   text (default) or tsv, one grant per line\n"
           "  --review-policy FILE  binary policy to check against (default: the installed one)\n"
           "  --review-include-dir DIR  interface folder the calls are expanded with\n"
           "                      (default /usr/share/selinux/devel/include)\n"
           "  --help              show this help\n"
           "  --version           show the version\n"
           "\n"
           "Exit status: 0 module or \"perfect\" message written, 1 catalogue missing,\n"
           "2 audit log empty or unreadable, 73 module file not writable, 74 working log\n"
           "not readable or not appendable or standard output not writable, 64 bad option,\n"
           "69 review not possible (module written).\n"
           "Review a generated module before you install it.\n";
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

    const std::vector<cli::Option> table = {
        cli::value("--audit-log", options.paths.audit_log, "needs a file name"),
        cli::flag("--last-30-minutes", [&] { range.set_time(); }),
        cli::flag("--review", [&] { review = review == Review::Only ? Review::Only : Review::After; }),
        cli::flag("--review-only", [&] { review = Review::Only; }),
        {"--review-format", true,
         [&](const std::string& format) {
             review_format = format;
             return format == "text" || format == "tsv" ? std::string() : "--review-format is text or tsv";
         }},
        cli::value("--review-policy", review_options.policy),
        cli::value("--review-include-dir", review_options.include_dir),
    };
    if (const auto status = cli::parse({"quorlin-generate", usage}, table, argc, argv))
        return *status;

    const generator::RunResult result = generator::run_generator(options, range);
    for (const std::string& sentence : result.unread)
        std::cerr << "quorlin-generate: " << sentence << "\n";
    if (!result.error.empty())
        std::cerr << "quorlin-generate: " << result.error << "\n";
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
