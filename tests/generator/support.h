// Helpers shared by the generator tests.
#pragma once

#include "test_files.h"

#include <string>
#include <vector>

namespace testsupport {

std::string fixture(const std::string& name);    // content of tests/generator/fixtures/NAME
std::string fixture_path(const std::string& name);

// Every line of every fixture file and of every real audit log (when that
// folder is there; a note says so when it is not), files in name order.
std::vector<std::string> fixture_log_lines();

}  // namespace testsupport
