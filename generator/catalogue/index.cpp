#include "index.h"

#include "../pattern.h"

#include <string>
#include <string_view>

namespace generator {

void index_rules(const List& v2, Run& run)
{
    // In the two patterns ending in "([:space:])?" the bracket is the set of
    // the literal characters ":space"; the runs before it already stop at
    // whitespace, so that group matches empty.
    static const Pattern m_domain_pre_exp("[A-Za-z0-9_]*_t");
    static const Pattern m_tclass_pre_exp("[A-Za-z0-9_]*_t:");
    static const Pattern m_objclass_pre_exp(":[a-z0-9_]*([^[:space:]]*)([:space:])?");
    static const Pattern m_access_vector_exp("\\{(.*)\\}");
    static const Pattern m_interface_pre_exp("[a-z]([^[:space:]]*):([^[:space:]]*)([:space:])?");

    // Not reset between rules: a rule on which a pattern fails is filed with
    // the piece the previous rule left.
    std::string source_domain_pre;
    std::string source_tclass_pre;
    std::string source_objclass_pre;
    std::string source_access_vector_pre;
    std::string source_interface_pre;
    std::string source_interface_pre_prev;

    for (const std::string& source_macro : v2) {
        std::string_view match;

        if (m_domain_pre_exp.find(source_macro, &match)) {
            source_domain_pre.assign(match);
            run.v_tmp_domain.push_back(source_domain_pre);
        }
        if (m_tclass_pre_exp.find(source_macro, &match))
            source_tclass_pre = drop_back(match, 1);  // the colon
        if (m_objclass_pre_exp.find(source_macro, &match))
            source_objclass_pre = drop_front(match, 1);  // the colon
        if (m_access_vector_exp.find(source_macro, &match))
            // "{ read write }" -> "read write": brace and blank off each end.
            source_access_vector_pre = drop_front(drop_back(match, 2), 2);
        if (m_interface_pre_exp.find(source_macro, &match)) {
            source_interface_pre.assign(match);
            // Only adjacent repeats of a key collapse.
            if (source_interface_pre != source_interface_pre_prev) {
                run.v_source_interface_pre.push_back(source_interface_pre);
                source_interface_pre_prev = source_interface_pre;
            }
        }

        run.pattern_not_matched_objclass.emplace(source_interface_pre, source_objclass_pre);
        run.pattern_not_matched_access_vector.emplace(source_objclass_pre, source_access_vector_pre);
        run.pattern_not_matched_domain.emplace(source_interface_pre, source_domain_pre);
        run.pattern_not_matched_tclass.emplace(source_interface_pre, source_tclass_pre);
    }
}

}  // namespace generator
