// Helpers shared by the tools tests.
#pragma once

#include "tests/common/test_files.h"

#include <string>
#include <vector>

namespace toolstest {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

std::vector<std::string> lines_of(const std::string& text);

// Runs a shell command line; returns its exit status, its standard output
// and error in *output (merged).
int run_shell(const std::string& command, std::string* output);

// Single-quoted for the shell.
std::string quoted(const std::string& text);

std::string fixture_include_dir();  // tests/tools/fixtures/include

}  // namespace toolstest
