// Rule indexing: each allow rule cut into its pieces and filed under its key.
#pragma once

#include "generator/containers.h"

namespace generator {

struct IndexResult {
    List v_source_interface_pre;                 // keys in rule order; only adjacent repeats collapse
    Multimap pattern_not_matched_objclass;       // key -> class, one entry per rule
    Multimap pattern_not_matched_domain;         // key -> source domain
    Multimap pattern_not_matched_tclass;         // key -> target type
    Multimap pattern_not_matched_access_vector;  // class -> permission text
    List v_tmp_domain;                           // the source domains
};

// Files every rule of v2, in order. A piece that a rule does not yield is
// the one the rule before left.
IndexResult index_rules(const List& v2);

}  // namespace generator
