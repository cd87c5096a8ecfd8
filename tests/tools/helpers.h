// Helpers shared by the tools tests.
#pragma once

#include "tests/common/test_files.h"
#include "tests/common/test_shell.h"

#include <string>

namespace toolstest {

using testsupport::file_exists;
using testsupport::lines_of;
using testsupport::quoted;
using testsupport::read_file;
using testsupport::run_in;
using testsupport::run_shell;
using testsupport::TempDir;
using testsupport::write_file;
using testsupport::write_script;

// Returned without a trailing slash, so callers append parts such as "/support". The path is not
// quoted: wrap it in quoted() before it goes into a shell command.
std::string fixture_include_dir();  // tests/tools/fixtures/include

}  // namespace toolstest
