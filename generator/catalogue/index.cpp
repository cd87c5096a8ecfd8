#include "generator/catalogue/index.h"

#include "generator/fixed_scanners.h"
#include "generator/pattern.h"

#include <string>
#include <string_view>

namespace generator {

IndexResult index_rules(const List& v2)
{
    // The pieces are found by the searches of fixed_scanners.h, each equal to
    // its pattern: m_domain_pre_exp "[A-Za-z0-9_]*_t", m_tclass_pre_exp
    // "[A-Za-z0-9_]*_t:", m_objclass_pre_exp ":[a-z0-9_]*([^[:space:]]*)([:space:])?",
    // m_access_vector_exp "\{(.*)\}" and m_interface_pre_exp
    // "[a-z]([^[:space:]]*):([^[:space:]]*)([:space:])?". In the two ending in
    // "([:space:])?" the bracket is the set of the literal characters
    // ":space"; the runs before it already stop at whitespace, so that group
    // matches empty.

    // Not reset between rules: a rule on which a pattern fails is filed with
    // the piece the previous rule left.
    std::string source_domain_pre;
    std::string source_tclass_pre;
    std::string source_objclass_pre;
    std::string source_access_vector_pre;
    std::string source_interface_pre;
    std::string source_interface_pre_prev;

    IndexResult index;
    for (const std::string& source_macro : v2) {
        if (const auto m = fixed::domain_pre(source_macro)) {
            source_domain_pre.assign(*m);
            index.v_tmp_domain.push_back(source_domain_pre);
        }
        if (const auto m = fixed::tclass_pre(source_macro))
            source_tclass_pre = drop_back(*m, 1);  // the colon
        if (const auto m = fixed::objclass_pre(source_macro))
            source_objclass_pre = drop_front(*m, 1);  // the colon
        if (const auto m = fixed::braces(source_macro))
            // "{ read write }" -> "read write": brace and blank off each end.
            source_access_vector_pre = drop_front(drop_back(*m, 2), 2);
        if (const auto m = fixed::interface_pre(source_macro)) {
            source_interface_pre.assign(*m);
            // Only adjacent repeats of a key collapse.
            if (source_interface_pre != source_interface_pre_prev) {
                index.v_source_interface_pre.push_back(source_interface_pre);
                source_interface_pre_prev = source_interface_pre;
            }
        }

        index.pattern_not_matched_objclass.emplace(source_interface_pre, source_objclass_pre);
        index.pattern_not_matched_access_vector.emplace(source_objclass_pre, source_access_vector_pre);
        index.pattern_not_matched_domain.emplace(source_interface_pre, source_domain_pre);
        index.pattern_not_matched_tclass.emplace(source_interface_pre, source_tclass_pre);
    }
    return index;
}

}  // namespace generator
