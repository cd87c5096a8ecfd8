/*
 * Joins the tools fixture root with its folder of interface files.
 */
#include "tests/tools/helpers.h"

namespace toolstest {

std::string fixture_include_dir()
{
    return std::string(QUORLIN_TOOLS_FIXTURES) + "/include";
}

}  // namespace toolstest
