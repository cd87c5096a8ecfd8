// Working containers of one generator run.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace generator {

// Ordered list of byte strings, in insertion order unless a stage sorts it.
using List = std::vector<std::string>;

// Ordered multimap of byte strings. std::less<std::string> compares through
// char_traits<char>, i.e. as unsigned bytes; equal keys keep insertion order.
using Multimap = std::multimap<std::string, std::string>;

// Sorts ascending by unsigned byte comparison and keeps each value once.
void sort_distinct(List& list);

// Everything a run fills and reads between its stages. Created empty per run.
struct Run {
    List v_engine;  // catalogue lines, file order
    List v2;        // allow rule texts, sorted and distinct
    List v_role;    // roles of the source contexts (see DenialParser)

    // Rule indexing
    List v_source_interface_pre;
    Multimap pattern_not_matched_objclass;
    Multimap pattern_not_matched_domain;
    Multimap pattern_not_matched_tclass;
    Multimap pattern_not_matched_access_vector;

    // Matching, calls and selection
    Multimap pattern_matched_access_vector;
    List v_interface_raw;
    List v_domain_interface;
    List v_dollar_2_domain;
    List v_tmp_domain;
    List v_matched_tmp_domain;
    List v_tmp_objclass;
    List v_matched_tmp_objclass;
    List v_engine_selected;
};

}  // namespace generator
