// Call builder: one interface call line per interface name and domain.
#pragma once

#include "generator/containers.h"

#include <string>

namespace generator {

// Builds the call text for `result_str` (interface name) and `domain_dollar_1`
// (source domain) into `domain_interface_echo`; may append to
// run.v_dollar_2_domain, run.pattern_not_matched_access_vector and
// run.v_matched_tmp_objclass as the special forms require.
void build_call(const std::string& result_str, const std::string& domain_dollar_1,
                std::string& domain_interface_echo, Run& run);

}  // namespace generator
