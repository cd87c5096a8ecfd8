// Interface selection: harvest the catalogue lines of the interfaces in use.
#pragma once

#include "generator/catalogue/match.h"
#include "generator/containers.h"

namespace generator {

struct SelectResult {
    List v_engine_selected;     // the lines of the interfaces in use, sorted and distinct
    List v_matched_tmp_domain;  // one type per selected line whose rule names one
    // Handed over to the module writer: the classes that matching and this
    // stage collected, and their (class key, token) pairs as (class, permission).
    List v_tmp_objclass;
    Multimap pattern_not_matched_access_vector;
};

// Selects the lines of v_engine that hold a name of match.v_interface_raw,
// harvests types, classes and permissions from them, and hands them over
// together with match.pattern_matched_access_vector and
// match.v_matched_tmp_objclass. The classes and (class key, token) pairs of
// the lines are taken only when `declarable` lets them pass.
SelectResult select_interfaces(const List& v_engine, const MatchResult& match,
                               const Declarable& declarable = Declarable());

}  // namespace generator
