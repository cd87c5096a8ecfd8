/*
 * Runs programs through the shell and hands their exit status and output back to the tests. run_in
 * builds a command line from quoted parts, sends the two output streams to files in the run's
 * folder, has run_shell execute it, then reads those files back.
 */
#include "tests/common/test_shell.h"

#include "tests/common/test_files.h"

#include <array>
#include <cstdio>
#include <sstream>
#include <sys/wait.h>

namespace testsupport {

int run_shell(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buf{};
    std::string text;
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;)
        text.append(buf.data(), n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    // A shell ended by a signal has no exit status and gives -1, the same value as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot stand inside single quotes: the text closes, adds \' and opens
        // again, so a'b becomes 'a'\''b'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

ProgramRun run_in(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                  const std::string& env)
{
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    std::string command = "cd " + quoted(dir) + " && " + (env.empty() ? "" : env + " ") + quoted(program);
    for (const std::string& arg : args)
        command += " " + quoted(arg);
    ProgramRun run;
    // Braces: the inner redirections stand, whatever run_shell adds.
    run.status = run_shell("{ " + command + " >" + quoted(out) + " 2>" + quoted(err) + "; }", nullptr);
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

}  // namespace testsupport
