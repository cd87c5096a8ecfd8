#include "tools/catalogue/m4.h"

#include "generator/files.h"
#include "tools/catalogue/sources.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace catalogue {

namespace {

constexpr std::string_view kPlaceholder = "QRLNARG";

std::size_t count_lines(std::string_view text)
{
    std::size_t n = 0;
    for (char c : text)
        n += c == '\n';
    if (!text.empty() && text.back() != '\n')
        ++n;
    return n;
}

std::string marker(std::size_t index)
{
    return "@@@" + std::to_string(index) + "@@@\n";
}

}  // namespace

std::string placeholder(int n)
{
    return std::string(kPlaceholder) + std::to_string(n);
}

std::string restore_parameters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const std::size_t at = text.find(kPlaceholder, pos);
        if (at == std::string_view::npos || at + kPlaceholder.size() >= text.size()) {
            out.append(text.substr(pos));
            return out;
        }
        const char digit = text[at + kPlaceholder.size()];
        out.append(text.substr(pos, at - pos));
        if (digit >= '1' && digit <= '9') {
            out += '$';
            out += digit;
            pos = at + kPlaceholder.size() + 1;
        } else {
            out.append(kPlaceholder);
            pos = at + kPlaceholder.size();
        }
    }
}

namespace {

// argv[0] as execv needs it: looked up in PATH unless it holds a slash.
// Absolute, since the program may run in another folder than this one.
std::string program_path(const std::string& name)
{
    std::error_code ec;
    if (name.find('/') != std::string::npos)
        return std::filesystem::absolute(name, ec).string();
    const char* path = std::getenv("PATH");
    std::string dirs;
    if (path && *path) {
        dirs = path;
    } else {
        // The system's default search path, as execvp takes it.
        const std::size_t size = confstr(_CS_PATH, nullptr, 0);
        dirs.assign(size, '\0');
        if (size == 0 || confstr(_CS_PATH, dirs.data(), size) == 0)
            dirs = "/bin:/usr/bin";
        dirs.resize(dirs.find('\0') == std::string::npos ? dirs.size() : dirs.find('\0'));
    }
    std::size_t pos = 0;
    while (pos <= dirs.size()) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > pos ? dirs.substr(pos, end - pos) : ".";
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return std::filesystem::absolute(candidate, ec).string();
        pos = end + 1;
    }
    return {};
}

std::string mebibytes(unsigned long bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

bool set_limit(int resource, unsigned long soft, unsigned long hard)
{
    const struct rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    return setrlimit(resource, &limit) == 0;
}

// The child's side of run_program: limits, current folder, standard
// streams, exec. A failure is reported as errno through `report`. Only
// async-signal-safe calls, since it runs between fork and exec.
[[noreturn]] void exec_child(const std::string& path, char* const* args, int folder, int out, int err,
                             const Limits& limits, int report)
{
    int failed = 0;
    // No core file of a program stopped at its limits.
    if ((limits.cpu_seconds && !set_limit(RLIMIT_CORE, 0, 0)) ||
        (limits.cpu_seconds && !set_limit(RLIMIT_CPU, limits.cpu_seconds, limits.cpu_seconds + 1)) ||
        (limits.memory_bytes && !set_limit(RLIMIT_AS, limits.memory_bytes, limits.memory_bytes)) ||
        (limits.file_bytes && !set_limit(RLIMIT_FSIZE, limits.file_bytes, limits.file_bytes)))
        failed = errno;
    if (!failed && folder >= 0 && fchdir(folder) != 0)
        failed = errno;
    const int in = open("/dev/null", O_RDONLY);
    if (!failed && (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0))
        failed = errno;
    if (!failed) {
        execv(path.c_str(), args);
        failed = errno;
    }
    if (write(report, &failed, sizeof failed) < 0) {
    }
    _exit(127);
}

// The limit that a program which ended with `status` after `usage` went
// over ("60 s of CPU time"), or "".
std::string limit_passed(int status, const struct rusage& usage, const Limits& limits, const WorkFolder& work,
                         const std::string& err)
{
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (WIFSIGNALED(status) && limits.cpu_seconds &&
        (WTERMSIG(status) == SIGXCPU || (WTERMSIG(status) == SIGKILL && cpu >= static_cast<double>(limits.cpu_seconds))))
        return std::to_string(limits.cpu_seconds) + " s of CPU time";
    if (WIFSIGNALED(status) && limits.file_bytes && WTERMSIG(status) == SIGXFSZ)
        return mebibytes(limits.file_bytes) + " of output";
    if (limits.memory_bytes && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        // m4 (like every program built on gnulib) says so and exits.
        const std::string messages = work.read(err).value_or("");
        if (messages.find("memory exhausted") != std::string::npos ||
            messages.find("Cannot allocate memory") != std::string::npos)
            return mebibytes(limits.memory_bytes) + " of memory";
    }
    return {};
}

// Forks and runs the program at `path`; its exit status as wait gives it
// (with its resource usage in `usage`), or -1 with a message in `error`
// when it could not be started.
int run_child(const std::string& path, char* const* args, const std::string& name, int folder, int out, int err,
              const Limits& limits, struct rusage& usage, std::string& error)
{
    // The child reports a failed set-up or exec through this pipe; a
    // successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error = "cannot run " + name + ": " + std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        exec_child(path, args, folder, out, err, limits, report[1]);
    }
    close(report[1]);
    int child_errno = 0;
    ssize_t got;
    while ((got = read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    close(report[0]);

    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            error = "cannot wait for " + name + ": " + std::strerror(errno);
            return -1;
        }
    }
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        error = "cannot run " + name + ": " + std::strerror(child_errno);
        return -1;
    }
    return status;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const WorkFolder& work, const std::string& out,
                const std::string& err, std::string& error, const Limits& limits, std::string* over_limit,
                bool inside)
{
    const std::string path = program_path(argv[0]);
    if (path.empty()) {
        error = "cannot run " + argv[0] + ": " + std::strerror(ENOENT);
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const int out_fd = work.create(out);
    if (out_fd < 0) {
        error = generator::with_errno("cannot create " + work.file(out), errno);
        return -1;
    }
    const int err_fd = work.create(err);
    if (err_fd < 0) {
        error = generator::with_errno("cannot create " + work.file(err), errno);
        close(out_fd);
        return -1;
    }
    struct rusage usage {};
    const int status =
        run_child(path, args.data(), argv[0], inside ? work.fd() : -1, out_fd, err_fd, limits, usage, error);
    close(out_fd);
    close(err_fd);
    if (status < 0)
        return -1;
    if (const std::string over = limit_passed(status, usage, limits, work, err); !over.empty()) {
        error = argv[0] + " went over its limit of " + over;
        if (over_limit)
            *over_limit = over;
        return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    error = argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status));
    return -1;
}

Expander::Expander(const SourceTree& tree, std::vector<std::string> definitions, const WorkFolder& work,
                   std::string m4, Limits limits, std::size_t jobs)
    : tree_(tree), definitions_(std::move(definitions)), work_(work), m4_(std::move(m4)), limits_(limits), jobs_(jobs)
{
}

std::size_t Expander::workers() const
{
    const std::size_t cores = core_count();
    return jobs_ ? std::min(jobs_, cores) : cores;
}

int Expander::run_m4(const std::vector<std::string>& files, const std::string& out, const std::string& err,
                     std::string& error, std::string& over_limit)
{
    // m4 runs in the work folder: the files of the interface folder by
    // their absolute paths, the work files by their names.
    const auto absolute = [](const std::string& path) {
        std::error_code ec;
        return path.starts_with('/') ? path : std::filesystem::absolute(path, ec).string();
    };
    std::vector<std::string> argv{m4_};
    argv.insert(argv.end(), definitions_.begin(), definitions_.end());
    for (const std::string& file : tree_.support_files)
        argv.push_back(absolute(file));
    for (const std::string& file : files)
        argv.push_back(file.find('/') == std::string::npos ? file : absolute(file));
    over_limit.clear();
    return run_program(argv, work_, out, err, error, limits_, &over_limit, true);
}

bool Expander::prepare_whole(std::string& raw_text, std::string& error)
{
    std::vector<std::string> files = tree_.interface_files;
    files.push_back("iferror.m4");
    const std::string raw = "all_interfaces.raw";
    const std::string err = "all_interfaces.err";
    std::string over_limit;
    const int status = run_m4(files, raw, err, error, over_limit);
    if (!over_limit.empty()) {
        // Which file it is: each on its own, after the support files.
        for (const std::string& file : tree_.interface_files) {
            std::string ignored;
            run_m4({file}, raw, err, ignored, over_limit);
            if (!over_limit.empty()) {
                error = "m4 went over its limit of " + over_limit + " reading the interface file " + file;
                return false;
            }
        }
        error += " reading the interface files below " + tree_.include_dir;
        return false;
    }
    if (status < 0)
        return false;
    const std::string messages = work_.read(err).value_or("");
    if (status != 0) {
        error = "m4 failed (exit " + std::to_string(status) + ") reading the interface files" +
                (messages.empty() ? std::string() : ":\n" + messages);
        return false;
    }
    const std::optional<std::string> read = work_.read(raw);
    if (!read) {
        error = "cannot read " + work_.file(raw);
        return false;
    }
    raw_text = *read;
    return true;
}

bool Expander::prepare_in_parts(std::size_t parts, std::string& raw_text)
{
    // A name defined twice is an error that only one pass over every file
    // sees.
    std::set<std::string> names;
    for (const InterfaceSource& def : tree_.interfaces)
        if (!names.insert(def.name).second)
            return false;
    // Parts of about equal size, in file order.
    const std::vector<std::string>& files = tree_.interface_files;
    std::vector<std::uintmax_t> sizes;
    std::uintmax_t total = 0;
    for (const std::string& f : files) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(f, ec);
        sizes.push_back(ec ? 0 : size);
        total += sizes.back();
    }
    std::vector<std::vector<std::string>> groups(1);
    std::uintmax_t in_group = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (in_group * parts >= total && groups.size() < parts) {
            groups.emplace_back();
            in_group = 0;
        }
        groups.back().push_back(files[i]);
        in_group += sizes[i] + 1;
    }
    for (std::vector<std::string>& group : groups)
        group.push_back("iferror.m4");
    // What the support files alone put out comes first in every part's
    // output; once is what one pass gives.
    const std::size_t runs = groups.size() + 1;
    std::vector<int> status(runs, -1);
    std::vector<std::thread> threads;
    const auto run = [&](std::size_t j) {
        std::string error, over_limit;
        const std::string name = j == 0 ? "support" : "all_interfaces-" + std::to_string(j);
        status[j] = run_m4(j == 0 ? std::vector<std::string>{} : groups[j - 1], name + ".raw", name + ".err", error,
                           over_limit);
        if (!over_limit.empty())
            status[j] = -1;
    };
    for (std::size_t j = 1; j < runs; ++j)
        threads.emplace_back(run, j);
    run(0);
    for (std::thread& t : threads)
        t.join();
    if (std::any_of(status.begin(), status.end(), [](int s) { return s != 0; }))
        return false;
    const std::optional<std::string> preamble = work_.read("support.raw");
    if (!preamble)
        return false;
    // Each part ends with the line feed after the duplicate check, which
    // one pass writes once, at its end.
    raw_text.clear();
    for (std::size_t j = 1; j < runs; ++j) {
        const std::optional<std::string> part = work_.read("all_interfaces-" + std::to_string(j) + ".raw");
        if (!part || !part->starts_with(*preamble) || !part->ends_with('\n'))
            return false;
        const std::size_t from = j == 1 ? 0 : preamble->size();
        raw_text.append(*part, from, part->size() - from - (j + 1 < runs ? 1 : 0));
    }
    return true;
}

bool Expander::prepare(std::string& error)
{
    // As the headers' Makefile builds tmp/all_interfaces.conf: m4 over the
    // support files, every interface file and the duplicate check, the
    // "dollarsstar" of the interface() wrapper turned back into $*, all of it
    // between divert(-1) and divert.
    if (!work_.write("iferror.m4", "ifdef(`__if_error',`m4exit(1)')\n", error))
        return false;
    // Parts of at least this many files: each m4 process reads the support
    // files first.
    constexpr std::size_t kFilesPerPart = 8;
    const std::size_t parts = std::min(workers(), tree_.interface_files.size() / kFilesPerPart);
    std::string text;
    if (!(parts > 1 && prepare_in_parts(parts, text)) && !prepare_whole(text, error))
        return false;
    std::string conf = "divert(-1)\n";
    conf.reserve(text.size() + 32);
    std::size_t pos = 0;
    for (std::size_t at; (at = text.find("dollarsstar", pos)) != std::string::npos; pos = at + 11) {
        conf.append(text, pos, at - pos);
        conf += "$*";
    }
    conf.append(text, pos);
    conf += "divert\n";
    all_interfaces_ = "all_interfaces.conf";
    if (!work_.write(all_interfaces_, conf, error))
        return false;
    definitions_index_ = std::make_unique<Definitions>();
    definitions_index_->text = std::move(conf);
    index_definitions(*definitions_index_);
    return true;
}

namespace {

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Calls fn(word) for every run of name characters of `text`.
template <class Fn>
void for_each_word(std::string_view text, Fn fn)
{
    for (std::size_t i = 0; i < text.size();) {
        if (!is_name_char(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_name_char(text[j]))
            ++j;
        fn(text.substr(i, j - i));
        i = j;
    }
}

}  // namespace

// all_interfaces.conf as the first pass writes it: "divert(-1)", then for
// each definition `define(`NAME',`...')' (the text in nested quotes), with
// blanks and comment lines between, then "divert". Anything else there and
// the batches read the whole file.
void Expander::index_definitions(Definitions& defs)
{
    const std::string& t = defs.text;
    constexpr std::string_view kHead = "divert(-1)\n", kTail = "divert\n", kDefine = "define(`";
    if (!t.starts_with(kHead) || !t.ends_with(kTail))
        return;
    const std::size_t to = t.size() - kTail.size();
    for (std::size_t i = kHead.size(); i < to;) {
        const char c = t[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++i;
        } else if (c == '#') {
            const std::size_t eol = t.find('\n', i);
            i = eol == std::string::npos || eol > to ? to : eol + 1;
        } else if (t.compare(i, kDefine.size(), kDefine) == 0) {
            const std::size_t name = i + kDefine.size(), name_end = t.find('\'', name);
            if (name_end == std::string::npos || name_end == name || name_end > to ||
                !std::all_of(t.begin() + static_cast<long>(name), t.begin() + static_cast<long>(name_end), is_name_char) ||
                t.compare(name_end, 3, "',`") != 0)
                return;
            int depth = 1;
            std::size_t p = name_end + 3;
            for (; p < to && depth > 0; ++p)
                depth += t[p] == '`' ? 1 : t[p] == '\'' ? -1 : 0;
            if (depth != 0 || p >= to || t[p] != ')')
                return;
            if (!defs.index.emplace(t.substr(name, name_end - name), static_cast<std::uint32_t>(defs.entries.size()))
                     .second)
                return;
            defs.entries.push_back({i, p + 1, {}});
            i = p + 1;
        } else {
            return;
        }
    }
    defs.usable = !defs.entries.empty();
}

std::vector<std::uint32_t> Expander::reach(const std::vector<std::string_view>& texts) const
{
    Definitions& defs = *definitions_index_;
    if (!defs.usable)
        return {};
    std::call_once(defs.uses_once, [&defs] {
        for (Definitions::Entry& e : defs.entries) {
            for_each_word(std::string_view(defs.text).substr(e.begin, e.end - e.begin), [&](std::string_view w) {
                if (const auto it = defs.index.find(std::string(w)); it != defs.index.end())
                    e.uses.push_back(it->second);
            });
            std::sort(e.uses.begin(), e.uses.end());
            e.uses.erase(std::unique(e.uses.begin(), e.uses.end()), e.uses.end());
        }
    });
    std::vector<char> seen(defs.entries.size(), 0);
    std::vector<std::uint32_t> todo;
    const auto add = [&](std::uint32_t k) {
        if (!seen[k]) {
            seen[k] = 1;
            todo.push_back(k);
        }
    };
    for (std::string_view text : texts)
        for_each_word(text, [&](std::string_view w) {
            if (const auto it = defs.index.find(std::string(w)); it != defs.index.end())
                add(it->second);
        });
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < todo.size(); ++i) {
        const Definitions::Entry& e = defs.entries[todo[i]];
        bytes += e.end - e.begin;
        for (std::uint32_t k : e.uses)
            add(k);
    }
    // Most of the file: reading it all costs m4 hardly more.
    if (bytes * 2 > defs.text.size())
        return {};
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = 0; k < seen.size(); ++k)
        if (seen[k])
            out.push_back(k);
    if (out.empty())
        out.push_back(0);  // a file of one definition stands for none
    return out;
}

bool Expander::names_others(std::string_view text, const std::vector<std::uint32_t>& given) const
{
    const Definitions& defs = *definitions_index_;
    bool other = false;
    for_each_word(text, [&](std::string_view w) {
        if (other)
            return;
        if (const auto it = defs.index.find(std::string(w)); it != defs.index.end())
            other = !std::binary_search(given.begin(), given.end(), it->second);
    });
    return other;
}

std::optional<std::string> Expander::definitions_text() const
{
    if (all_interfaces_.empty())
        return std::nullopt;
    return work_.read(all_interfaces_);
}

bool Expander::run_driver(const std::vector<Call>& calls, std::size_t first, std::size_t count, std::size_t slot,
                          std::vector<std::optional<std::string>>& texts, std::size_t& complete,
                          std::size_t& warnings, std::string& error, std::string& over_limit, bool whole)
{
    // Each call stands between two marker lines that m4 copies unchanged
    // (no word in them can be a macro name).
    std::string driver;
    for (std::size_t i = first; i < first + count; ++i) {
        driver += marker(i);
        if (!calls[i].text.empty()) {
            driver += calls[i].text;
            driver += '\n';
            continue;
        }
        driver += calls[i].name;
        driver += '(';
        for (int n = 1; n <= calls[i].args; ++n) {
            if (n > 1)
                driver += ',';
            driver += placeholder(n);
        }
        driver += ")\n";
    }
    driver += "@@@end@@@\n";
    const std::string name = "calls-" + std::to_string(slot);
    const std::string in = name + ".m4";
    const std::string out = name + ".out";
    const std::string err = name + ".err";
    if (!work_.write(in, driver, error))
        return false;
    // Only the definitions the calls reach, when they are few.
    std::vector<std::uint32_t> given;
    std::string definitions = all_interfaces_;
    if (!whole && !every_definition_ && definitions_index_) {
        std::vector<std::string_view> named;
        for (std::size_t i = first; i < first + count; ++i)
            named.push_back(calls[i].text.empty() ? std::string_view(calls[i].name) : std::string_view(calls[i].text));
        given = reach(named);
        if (!given.empty()) {
            std::string part = "divert(-1)\n";
            for (std::uint32_t k : given) {
                const Definitions::Entry& e = definitions_index_->entries[k];
                part.append(definitions_index_->text, e.begin, e.end - e.begin);
                part += '\n';
            }
            part += "divert\n";
            definitions = name + ".conf";
            if (!work_.write(definitions, part, error))
                return false;
            ++partial_runs_;
        }
    }
    // A non-zero status only says that m4 met an error somewhere; what came
    // out whole is judged by the markers.
    const int status = run_m4({definitions, in}, out, err, error, over_limit);
    if (status < 0) {
        if (!over_limit.empty())
            error.clear();
        return false;
    }

    const std::optional<std::string> read = work_.read(out);
    if (!read) {
        error = "cannot read " + work_.file(out);
        return false;
    }
    const std::string& text = *read;
    const std::string messages = work_.read(err).value_or("");
    // Output that m4 could not write (a full disk) is cut short through no
    // fault of the calls: expanding them one by one would not help. m4 says
    // so when it still can; the first marker, which it copies before it
    // reads any call, is missing when it could write nothing at all.
    std::size_t pos = text.find(marker(first));
    if (pos == std::string::npos ||
        (status != 0 && ("\n" + messages).find("\n" + m4_ + ": write error") != std::string::npos)) {
        error = "m4 could not write its output to " + work_.file(out) + " (exit " + std::to_string(status) + ")" +
                (messages.empty() ? std::string() : ":\n" + messages);
        return false;
    }
    // A definition that m4 was not given left its name in the output: the
    // batch again with all of them.
    if (!given.empty() && names_others(std::string_view(text).substr(pos), given)) {
        ++partial_reruns_;
        return run_driver(calls, first, count, slot, texts, complete, warnings, error, over_limit, true);
    }
    warnings += count_lines(messages);

    complete = 0;
    for (std::size_t i = first; i < first + count && pos != std::string::npos; ++i) {
        const std::size_t body = pos + marker(i).size();
        const std::string next = i + 1 < first + count ? marker(i + 1) : std::string("@@@end@@@\n");
        const std::size_t end = text.find(next, body);
        if (end == std::string::npos)
            break;
        texts[i] = text.substr(body, end - body);
        ++complete;
        pos = end;
    }
    return true;
}

bool Expander::expand_batch(const std::vector<Call>& calls, std::size_t first, std::size_t count, std::size_t slot,
                            std::vector<std::optional<std::string>>& texts, std::size_t& warnings, std::string& error)
{
    std::size_t complete = 0;
    std::string over_limit;
    if (run_driver(calls, first, count, slot, texts, complete, warnings, error, over_limit) && complete == count)
        return true;
    if (over_limit.empty() && !error.empty())
        return false;
    // Something in the batch upset m4 (an unbalanced quote swallows what
    // follows) or took it over its limits: expand each call of the batch on
    // its own. A call that goes over the limits alone ends the build.
    for (std::size_t i = first; i < first + count; ++i) {
        texts[i].reset();
        std::string over;
        if (run_driver(calls, i, 1, slot, texts, complete, warnings, error, over))
            continue;
        if (!over.empty())
            error = "m4 went over its limit of " + over + " expanding " + calls[i].name +
                    (calls[i].file.empty() ? std::string() : " of the interface file " + calls[i].file);
        return false;
    }
    if (!over_limit.empty()) {
        error = "m4 went over its limit of " + over_limit + " expanding the interfaces " + calls[first].name +
                " to " + calls[first + count - 1].name;
        return false;
    }
    return true;
}

std::size_t core_count()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool Expander::expand_all(const std::vector<Call>& calls, std::size_t batch,
                          std::vector<std::optional<std::string>>& texts, std::string& error,
                          const std::function<void(std::size_t)>& progress, const BatchDone& on_batch)
{
    texts.assign(calls.size(), std::nullopt);
    batch = std::max<std::size_t>(batch, 1);
    const std::size_t batches = (calls.size() + batch - 1) / batch;
    const std::size_t workers = std::min(batches, this->workers());
    std::vector<std::string> errors(batches);
    std::vector<std::size_t> warnings(batches, 0);
    std::vector<char> failed(batches, 0);

    // Batches are taken in order; once one has failed no other starts, so
    // every batch before the first that failed has run, as one after the
    // other would have.
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t next = 0, calls_done = 0, running = workers;
    std::vector<std::size_t> ready;  // batches done, for on_batch
    bool stop = false;
    const auto work = [&](std::size_t slot) {
        for (;;) {
            std::size_t k;
            {
                const std::lock_guard lock(mutex);
                if (stop || next == batches)
                    break;
                k = next++;
            }
            const std::size_t first = k * batch, count = std::min(batch, calls.size() - first);
            const bool ok = expand_batch(calls, first, count, slot, texts, warnings[k], errors[k]);
            const std::lock_guard lock(mutex);
            failed[k] = !ok;
            stop = stop || !ok;
            if (ok)
                ready.push_back(k);
            ended.notify_all();
        }
        const std::lock_guard lock(mutex);
        --running;
        ended.notify_all();
    };
    std::vector<std::thread> threads;
    if (workers == 1) {
        // One at a time on this thread, the progress after each batch.
        for (std::size_t k = 0; k < batches; ++k) {
            const std::size_t first = k * batch, count = std::min(batch, calls.size() - first);
            if (!expand_batch(calls, first, count, 0, texts, warnings[k], errors[k])) {
                failed[k] = 1;
                break;
            }
            if (on_batch)
                on_batch(first, count);
            progress(first + count);
        }
    } else {
        for (std::size_t slot = 0; slot < workers; ++slot)
            threads.emplace_back(work, slot);
        std::unique_lock lock(mutex);
        while (running > 0 || !ready.empty()) {
            ended.wait(lock, [&] { return running == 0 || !ready.empty(); });
            std::vector<std::size_t> taken;
            taken.swap(ready);
            const bool told = !stop;
            lock.unlock();
            for (std::size_t k : taken) {
                const std::size_t first = k * batch;
                calls_done += std::min(batch, calls.size() - first);
                if (on_batch && told)
                    on_batch(first, std::min(batch, calls.size() - first));
            }
            if (told && !taken.empty())
                progress(calls_done);
            lock.lock();
        }
        lock.unlock();
        for (std::thread& t : threads)
            t.join();
    }
    for (std::size_t k = 0; k < batches; ++k) {
        warning_lines_ += warnings[k];
        if (failed[k]) {
            error = errors[k];
            return false;
        }
    }
    return true;
}

}  // namespace catalogue
