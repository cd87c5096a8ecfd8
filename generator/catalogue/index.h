// Rule indexing: each allow rule cut into its pieces and filed under its key.
#pragma once

#include "generator/containers.h"

namespace generator {

// Fills v_source_interface_pre, pattern_not_matched_objclass,
// pattern_not_matched_access_vector, pattern_not_matched_domain,
// pattern_not_matched_tclass and v_tmp_domain of `run` from `v2`.
void index_rules(const List& v2, Run& run);

}  // namespace generator
