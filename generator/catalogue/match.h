// Interface matching: every key of the rule indexing searched in the catalogue.
#pragma once

#include "generator/catalogue/declarable.h"
#include "generator/catalogue/index.h"
#include "generator/containers.h"

namespace generator {

struct MatchResult {
    Multimap pattern_matched_access_vector;  // class key (class and its whitespace) -> permission token
    List v_interface_raw;                    // names of the interfaces called, sorted and distinct
    List v_domain_interface;                 // one call line per interface and domain
    List v_matched_tmp_objclass;             // the classes of each key, and those of the domain transitions
    List v_matched_tmp_domain;               // the domains and target types of each key
    List v_tmp_objclass;                     // the classes of each key
    List v_tmp_domain;                       // the domains and target types of each key
    // What the special forms of the calls need (see build_call).
    List v_dollar_2_domain;
    Multimap pattern_not_matched_access_vector;
};

// Reads v_source_interface_pre and the key -> class, domain and target type
// multimaps of `index`, and the catalogue lines v_engine. A (class key,
// token) pair of a line is taken only when `declarable` lets it pass.
MatchResult match_interfaces(const IndexResult& index, const List& v_engine,
                             const Declarable& declarable = Declarable());

}  // namespace generator
