// Policy module writer: the text of my_policy_by_quorlin.te.
#pragma once

#include "generator/containers.h"

#include <ostream>

namespace generator {

// Writes banner, module statement, require block, allow lines and interface
// call lines into os_policy; every line is ended with "\n" and flushed.
void write_module(std::ostream& os_policy, Run& run);

}  // namespace generator
