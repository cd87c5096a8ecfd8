// Policy module writer: the text of my_policy_by_quorlin.te.
#pragma once

#include "generator/containers.h"

#include <ostream>

namespace generator {

// What the module declares and writes. The writer writes the lists in the
// order they have: the run hands them over sorted and distinct.
struct ModuleContents {
    List v_tmp_objclass;                         // classes, sorted and distinct
    Multimap pattern_not_matched_access_vector;  // class -> permission text
    List v_tmp_domain;                           // every type the module uses, sorted and distinct
    List v_role;                                 // roles, sorted and distinct
    List v2;                                     // the allow rules, sorted and distinct
    List v_domain_interface;                     // interface call lines, sorted and distinct
};

// Writes banner, module statement, require block, allow lines and interface
// call lines into os_policy; every line is ended with "\n" and flushed.
void write_module(std::ostream& os_policy, const ModuleContents& contents);

}  // namespace generator
