// Interface matching: every key searched in every catalogue line.
#pragma once

#include "generator/containers.h"

namespace generator {

// Reads run.v_source_interface_pre, the pattern_not_matched_* multimaps and
// run.v_engine; fills pattern_matched_access_vector, v_interface_raw (sorted,
// distinct), v_domain_interface, v_matched_tmp_objclass, v_matched_tmp_domain,
// v_tmp_objclass and v_tmp_domain (and, through build_call, the containers
// that the call builder adds to).
void match_interfaces(Run& run);

}  // namespace generator
