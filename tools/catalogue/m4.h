// Expansion of interface bodies by GNU m4 with the policy's own support files.
#pragma once

#include "tools/catalogue/sources.h"
#include "tools/catalogue/work_folder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The processes that may run at once: the cores this process may use.
std::size_t core_count();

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
    // the expansion with a message that names the interface file. At most
    // `jobs` m4 processes run at once (0: one per core, never more than the
    // cores).
    Expander(const SourceTree& tree, std::vector<std::string> definitions, const WorkFolder& work,
             std::string m4 = "m4", Limits limits = {}, std::size_t jobs = 0);

    // Runs the policy build's first m4 pass over the support files and every
    // interface file, which yields the definitions of all interfaces
    // (all_interfaces.conf). With more than one job the interface files are
    // read in parts at once, each after the support files, and the parts'
    // output joined in file order: the same text as one pass gives (when a
    // part fails, or a name is defined twice, one pass is run and tells).
    bool prepare(std::string& error);
    // The text of all_interfaces.conf, once prepared.
    std::optional<std::string> definitions_text() const;
    // Every batch reads every definition (to compare with the batches that
    // read only what they reach).
    void read_every_definition() { every_definition_ = true; }
    // m4 processes that read only the definitions their calls reach, and of
    // them those whose output named another (run again with all).
    std::size_t partial_runs() const { return partial_runs_; }
    std::size_t partial_reruns() const { return partial_reruns_; }

    // Expands every call, `batch` calls per m4 process, in the context the
    // policy build gives a module (support files, then all_interfaces.conf).
    // texts[i] is the output of calls[i], or nothing when m4 could not expand
    // it. The batches run `jobs` m4 processes at once (0: one per core, never
    // more than the cores), each with its own work files; what comes out is
    // what one batch after the other gives, the error too (that of the first
    // batch that fails). `progress` is called, on the calling thread, with
    // the number of calls done as batches end. `on_batch(first, count)`,
    // when given, is called on the calling thread too, once a batch's texts
    // are there, for the caller to take them while other batches run.
    using BatchDone = std::function<void(std::size_t first, std::size_t count)>;
    template <class Progress>
    bool expand(const std::vector<Call>& calls, std::size_t batch, std::vector<std::optional<std::string>>& texts,
                std::string& error, Progress progress, const BatchDone& on_batch = {})
    {
        return expand_all(calls, batch, texts, error, std::function<void(std::size_t)>(progress), on_batch);
    }

    // Number of lines m4 wrote to standard error during the expansions
    // (warnings such as those of deprecated interfaces).
    std::size_t warning_lines() const { return warning_lines_; }

private:
    bool expand_all(const std::vector<Call>& calls, std::size_t batch, std::vector<std::optional<std::string>>& texts,
                    std::string& error, const std::function<void(std::size_t)>& progress, const BatchDone& on_batch);
    // The first pass in one m4 process: its output in `raw`.
    bool prepare_whole(std::string& raw, std::string& error);
    // The first pass in parts at once; false (and nothing said) when it
    // cannot stand for one pass.
    bool prepare_in_parts(std::size_t parts, std::string& raw);
    // The processes that may run at once.
    std::size_t workers() const;
    // One batch, with the work files of `slot` (one per process at once);
    // the lines m4 wrote to standard error are added to `warnings`.
    bool expand_batch(const std::vector<Call>& calls, std::size_t first, std::size_t count, std::size_t slot,
                      std::vector<std::optional<std::string>>& texts, std::size_t& warnings, std::string& error);
    // Runs one driver; fills texts[first + i] for every call whose markers
    // came out whole and returns how many did.
    // `over_limit` is set when m4 went over its limits (and error is empty).
    // With `whole`, m4 reads every interface definition; else only those
    // the calls need (see Definitions) when they are few.
    bool run_driver(const std::vector<Call>& calls, std::size_t first, std::size_t count, std::size_t slot,
                    std::vector<std::optional<std::string>>& texts, std::size_t& complete, std::size_t& warnings,
                    std::string& error, std::string& over_limit, bool whole = false);
    // m4 over the support files and `files` (work files by their names, or
    // paths), in the work folder; as run_program.
    int run_m4(const std::vector<std::string>& files, const std::string& out, const std::string& err,
               std::string& error, std::string& over_limit);

    // The interface definitions of all_interfaces.conf one by one, with the
    // definitions whose names each one's text holds: a batch of a few calls
    // is given only what its calls can reach, which m4 reads in a fraction
    // of the time. Its output is checked for a name of a definition it was
    // not given (one that m4 would have expanded); then the batch runs
    // again with every definition.
    struct Definitions {
        std::string text;  // all_interfaces.conf
        struct Entry {
            std::size_t begin, end;          // define(`NAME',`...') in `text`
            std::vector<std::uint32_t> uses;  // entries whose names its text holds
        };
        std::vector<Entry> entries;
        std::unordered_map<std::string, std::uint32_t> index;  // name -> entry
        bool usable = false;
        std::once_flag uses_once;
    };
    // The entries that the texts reach, in file order; empty when so many
    // that m4 may as well read every one.
    std::vector<std::uint32_t> reach(const std::vector<std::string_view>& texts) const;
    static void index_definitions(Definitions& defs);
    // Whether `text` holds the name of a definition outside `given`.
    bool names_others(std::string_view text, const std::vector<std::uint32_t>& given) const;

    const SourceTree& tree_;
    std::vector<std::string> definitions_;
    const WorkFolder& work_;
    std::string m4_;
    Limits limits_;
    std::size_t jobs_;
    std::string all_interfaces_;
    std::unique_ptr<Definitions> definitions_index_;
    bool every_definition_ = false;
    std::atomic<std::size_t> partial_runs_{0}, partial_reruns_{0};
    std::size_t warning_lines_ = 0;
};

}  // namespace catalogue
