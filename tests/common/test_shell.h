// Running shell command lines and programs from the tests.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs a shell command line; returns its exit status (-1 when it did not
// exit) and, when `output` is given, its standard output and error merged.
int run_shell(const std::string& command, std::string* output);

// Single-quoted for the shell.
std::string quoted(const std::string& text);

std::vector<std::string> lines_of(const std::string& text);

struct ProgramRun {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs PROGRAM ARGS... in the folder `dir`, after the shell assignments
// `env` ("TZ=UTC"); standard output and error apart, also kept in
// dir/stdout and dir/stderr.
ProgramRun run_in(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                  const std::string& env = "");

}  // namespace testsupport
