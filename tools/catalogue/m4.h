// Expansion of interface bodies by GNU m4 with the policy's own support files.
#pragma once

#include "tools/catalogue/sources.h"
#include "tools/catalogue/work_folder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace catalogue {

// Stands for parameter $N in the text m4 sees; m4 leaves such a word alone,
// also where the policy glues it to other text (QRLNARG1_t for $1_t).
std::string placeholder(int n);
// Turns every placeholder of `text` back into $N.
std::string restore_parameters(std::string_view text);

// Resource limits of a child process; 0 is no limit.
struct Limits {
    unsigned long cpu_seconds = 0;
    unsigned long memory_bytes = 0;  // address space
    unsigned long file_bytes = 0;    // size of any file it writes
};

// The limits of every m4 process of the catalogue build and of the review:
// an interface file that makes m4 loop or eat memory stops the work instead
// of the machine.
inline constexpr Limits kM4Limits{60, 1ul << 30, 1ul << 30};

// Runs argv (argv[0] looked up in PATH), standard input /dev/null, standard
// output and error into the work files `out` and `err` of `work` (created
// anew, never through a link), under `limits`. With `inside`, the program
// runs in `work` as its current folder, so that it finds the work files it
// reads by their names whatever happens to the folder's path. Returns the
// exit status, or -1 with a message when the program cannot be started or
// was killed. When the program went over one of the limits, -1 and
// `over_limit` (if given) says which ("60 s of CPU time").
int run_program(const std::vector<std::string>& argv, const WorkFolder& work, const std::string& out,
                const std::string& err, std::string& error, const Limits& limits = {},
                std::string* over_limit = nullptr, bool inside = false);

// One interface call to expand: the name called with placeholders $1..$args.
struct Call {
    std::string name;
    int args = 1;
    std::string file;  // the interface file that defines it, or "" (messages name it when given)
    // When not empty, written into the driver as it is instead (a call with
    // its real arguments, or any other line of module text); `name` then
    // only says what it is in messages.
    std::string text = {};
};

class Expander {
public:
    // `work` is a private folder for m4's input and output; m4 runs in it.
    // Every m4 process runs under `limits`; one that goes over them stops
    // the expansion with a message that names the interface file.
    Expander(const SourceTree& tree, std::vector<std::string> definitions, const WorkFolder& work,
             std::string m4 = "m4", Limits limits = {});

    // Runs the policy build's first m4 pass over the support files and every
    // interface file, which yields the definitions of all interfaces
    // (all_interfaces.conf).
    bool prepare(std::string& error);

    // Expands every call, `batch` calls per m4 process, in the context the
    // policy build gives a module (support files, then all_interfaces.conf).
    // texts[i] is the output of calls[i], or nothing when m4 could not expand
    // it. `progress` is called after each batch with the number done.
    template <class Progress>
    bool expand(const std::vector<Call>& calls, std::size_t batch, std::vector<std::optional<std::string>>& texts,
                std::string& error, Progress progress)
    {
        texts.assign(calls.size(), std::nullopt);
        for (std::size_t first = 0; first < calls.size(); first += batch) {
            const std::size_t count = std::min(batch, calls.size() - first);
            if (!expand_batch(calls, first, count, texts, error))
                return false;
            progress(first + count);
        }
        return true;
    }

    // Number of lines m4 wrote to standard error during the expansions
    // (warnings such as those of deprecated interfaces).
    std::size_t warning_lines() const { return warning_lines_; }

private:
    bool expand_batch(const std::vector<Call>& calls, std::size_t first, std::size_t count,
                      std::vector<std::optional<std::string>>& texts, std::string& error);
    // Runs one driver; fills texts[first + i] for every call whose markers
    // came out whole and returns how many did.
    // `over_limit` is set when m4 went over its limits (and error is empty).
    bool run_driver(const std::vector<Call>& calls, std::size_t first, std::size_t count,
                    std::vector<std::optional<std::string>>& texts, std::size_t& complete, std::string& error,
                    std::string& over_limit);
    // m4 over the support files and `files` (work files by their names, or
    // paths), in the work folder; as run_program.
    int run_m4(const std::vector<std::string>& files, const std::string& out, const std::string& err,
               std::string& error, std::string& over_limit);

    const SourceTree& tree_;
    std::vector<std::string> definitions_;
    const WorkFolder& work_;
    std::string m4_;
    Limits limits_;
    std::string all_interfaces_;
    std::size_t warning_lines_ = 0;
};

}  // namespace catalogue
