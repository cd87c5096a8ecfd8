// Call builder: one interface call line per interface name and domain.
#pragma once

#include "generator/containers.h"

#include <string>

namespace generator {

struct CallResult {
    std::string domain_interface_echo;           // the call text
    List v_dollar_2_domain;                      // the type a special form makes up as second argument
    Multimap pattern_not_matched_access_vector;  // a domain transition: the permissions that go with it
    List v_matched_tmp_objclass;                 // a domain transition: the classes of those permissions
};

// The call of the interface `result_str` for the source domain
// `domain_dollar_1`, with what its special form needs in the module.
CallResult build_call(const std::string& result_str, const std::string& domain_dollar_1);

}  // namespace generator
