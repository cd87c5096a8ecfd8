#include "m4.h"

#include "sources.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace catalogue {

namespace {

constexpr std::string_view kPlaceholder = "QRLNARG";

bool write_text(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}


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

int run_program(const std::vector<std::string>& argv, const std::string& out_path,
                const std::string& err_path, std::string& error)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot run " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = "cannot wait for " + argv[0] + ": " + std::strerror(errno);
            return -1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    error = argv[0] + " was killed by signal " + std::to_string(WTERMSIG(status));
    return -1;
}

Expander::Expander(const SourceTree& tree, std::vector<std::string> definitions, std::string work_dir,
                   std::string m4)
    : tree_(tree), definitions_(std::move(definitions)), work_dir_(std::move(work_dir)), m4_(std::move(m4))
{
}

bool Expander::prepare(std::string& error)
{
    // As the headers' Makefile builds tmp/all_interfaces.conf: m4 over the
    // support files, every interface file and the duplicate check, the
    // "dollarsstar" of the interface() wrapper turned back into $*, all of it
    // between divert(-1) and divert.
    const std::string iferror = work_dir_ + "/iferror.m4";
    if (!write_text(iferror, "ifdef(`__if_error',`m4exit(1)')\n")) {
        error = "cannot write " + iferror;
        return false;
    }
    std::vector<std::string> argv{m4_};
    argv.insert(argv.end(), definitions_.begin(), definitions_.end());
    argv.insert(argv.end(), tree_.support_files.begin(), tree_.support_files.end());
    argv.insert(argv.end(), tree_.interface_files.begin(), tree_.interface_files.end());
    argv.push_back(iferror);

    const std::string raw = work_dir_ + "/all_interfaces.raw";
    const std::string err = work_dir_ + "/all_interfaces.err";
    const int status = run_program(argv, raw, err, error);
    if (status < 0)
        return false;
    std::string text, messages;
    read_file(err, messages);
    if (status != 0) {
        error = "m4 failed (exit " + std::to_string(status) + ") reading the interface files" +
                (messages.empty() ? std::string() : ":\n" + messages);
        return false;
    }
    if (!read_file(raw, text)) {
        error = "cannot read " + raw;
        return false;
    }
    std::string conf = "divert(-1)\n";
    conf.reserve(text.size() + 32);
    std::size_t pos = 0;
    for (std::size_t at; (at = text.find("dollarsstar", pos)) != std::string::npos; pos = at + 11) {
        conf.append(text, pos, at - pos);
        conf += "$*";
    }
    conf.append(text, pos);
    conf += "divert\n";
    all_interfaces_ = work_dir_ + "/all_interfaces.conf";
    if (!write_text(all_interfaces_, conf)) {
        error = "cannot write " + all_interfaces_;
        return false;
    }
    return true;
}

bool Expander::run_driver(const std::vector<Call>& calls, std::size_t first, std::size_t count,
                          std::vector<std::optional<std::string>>& texts, std::size_t& complete,
                          std::string& error)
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
    const std::string in = work_dir_ + "/calls.m4";
    const std::string out = work_dir_ + "/calls.out";
    const std::string err = work_dir_ + "/calls.err";
    if (!write_text(in, driver)) {
        error = "cannot write " + in;
        return false;
    }
    std::vector<std::string> argv{m4_};
    argv.insert(argv.end(), definitions_.begin(), definitions_.end());
    argv.insert(argv.end(), tree_.support_files.begin(), tree_.support_files.end());
    argv.push_back(all_interfaces_);
    argv.push_back(in);
    // A non-zero status only says that m4 met an error somewhere; what came
    // out whole is judged by the markers.
    if (run_program(argv, out, err, error) < 0)
        return false;

    std::string text, messages;
    if (!read_file(out, text)) {
        error = "cannot read " + out;
        return false;
    }
    read_file(err, messages);
    warning_lines_ += count_lines(messages);

    complete = 0;
    std::size_t pos = text.find(marker(first));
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

bool Expander::expand_batch(const std::vector<Call>& calls, std::size_t first, std::size_t count,
                            std::vector<std::optional<std::string>>& texts, std::string& error)
{
    std::size_t complete = 0;
    if (!run_driver(calls, first, count, texts, complete, error))
        return false;
    if (complete == count)
        return true;
    // Something in the batch upset m4 (an unbalanced quote swallows what
    // follows): expand each call of the batch on its own.
    for (std::size_t i = first; i < first + count; ++i) {
        texts[i].reset();
        if (!run_driver(calls, i, 1, texts, complete, error))
            return false;
    }
    return true;
}

}  // namespace catalogue
