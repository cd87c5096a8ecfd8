#include "select.h"

#include "../catalogue/catalogue_text.h"

#include "../pattern.h"

#include <string>
#include <string_view>
#include <vector>

namespace generator {

namespace {

struct HarvestPatterns {
    Pattern m_domain_interface_h_204_exp{"allow(.*)_t"};
    Pattern m_domain_interface_h_204_2_exp{"[[:space:]][a-z][a-z0-9_]*_t"};
    Pattern m_objclass_interface_h_exp{":.*?\\{"};
    Pattern m_objclass_interface_h_dash_exp{":[a-z0-9_]*"};
    Pattern m_objclass_interface_h2_exp{":(.*)([^[:space:]*])[[:space:]]"};
    Pattern m_accv_interface_h_special_exp{"\\{(.*)\\}:"};
    Pattern m_accv_interface_h_exp{"\\{(.*)\\}"};
    Pattern tmp_re{"[[:space:]]([^[:space:]]*)[a-z0-9_]*"};
    Pattern tmp_re2{"[[:space:]][a-z0-9_]*_t"};
    Pattern m_accv_interface_h2_exp{"[[:space:]][a-z0-9_]*;,"};
};

const HarvestPatterns& harvest_patterns()
{
    static const HarvestPatterns patterns;
    return patterns;
}

// Every catalogue line in which some interface name occurs (each name used
// as a pattern, unanchored), sorted and distinct.
void select_lines(Run& run)
{
    std::vector<bool> selected(run.v_engine.size(), false);
    // Names without metacharacters (all real ones) are substring searches,
    // made for all of them in one pass over the catalogue.
    std::vector<std::string_view> literal_names;
    std::vector<std::string_view> pattern_names;
    for (const std::string& name : run.v_interface_raw)
        (has_pattern_metacharacter(name) ? pattern_names : literal_names).push_back(name);
    for (const std::size_t i : CatalogueText(run.v_engine).lines_containing_any(literal_names))
        selected[i] = true;
    for (const std::string_view name : pattern_names) {
        const Pattern name_exp(name, Pattern::Origin::FromData);
        for (std::size_t i = 0; i < run.v_engine.size(); ++i)
            if (!selected[i] && name_exp.found_in(run.v_engine[i]))
                selected[i] = true;
    }
    for (std::size_t i = 0; i < run.v_engine.size(); ++i)
        if (selected[i])
            run.v_engine_selected.push_back(run.v_engine[i]);
    sort_distinct(run.v_engine_selected);
}

}  // namespace

void select_interfaces(Run& run)
{
    const HarvestPatterns& p = harvest_patterns();

    select_lines(run);

    // Kept from one selected line to the next: a line that names no class
    // files its permissions under the class text of an earlier line.
    std::string domain_interface_h;
    std::string domain_interface_h_204_2;
    std::string objclass_interface_h;
    std::string objclass_interface_h2;
    std::string accv_interface_h;
    std::string accv_interface_h2;

    for (const std::string& line : run.v_engine_selected) {
        std::string_view match;

        // Type: the first lower-case name ending in _t after "allow"
        // ("$1"-style parameters are passed over).
        if (p.m_domain_interface_h_204_exp.find(line, &match)) {
            domain_interface_h.assign(match);
            if (p.m_domain_interface_h_204_2_exp.find(domain_interface_h, &match)) {
                domain_interface_h_204_2 = drop_front(match, 1);
                run.v_matched_tmp_domain.push_back(domain_interface_h_204_2);
            }
        }

        // Class: before the first brace, or else before the last whitespace.
        if (p.m_objclass_interface_h_exp.find(line, &match)) {
            objclass_interface_h.assign(match);
            if (p.m_objclass_interface_h_dash_exp.find(objclass_interface_h, &match))
                objclass_interface_h.assign(std::string(match));
            // A lone ":" is a class set in braces; it stays the key as it is.
            if (objclass_interface_h != ":") {
                objclass_interface_h.erase(0, 1);
                run.v_matched_tmp_objclass.push_back(objclass_interface_h);
                objclass_interface_h += ' ';
            }
        } else if (p.m_objclass_interface_h2_exp.find(line, &match)) {
            objclass_interface_h2 = drop_front(drop_back(match, 1), 1);
            run.v_matched_tmp_objclass.push_back(objclass_interface_h2);
            objclass_interface_h2 += ' ';
        }

        // Braced permissions, unless the braces hold a set of types (":" after).
        if (!p.m_accv_interface_h_special_exp.found_in(line) && p.m_accv_interface_h_exp.find(line, &match)) {
            accv_interface_h = drop_front(drop_back(match, 1), 1);
            // Folds a second braced group into the same text.
            erase_char_and_next(accv_interface_h, '{');
            erase_char_and_next(accv_interface_h, '}');

            // The scan stops when it stands on the last character (a
            // trailing blank is thus no token) or when no token is left.
            std::size_t pos = 0;
            while (!accv_interface_h.empty() && pos != accv_interface_h.size() - 1) {
                std::size_t at = 0, len = 0;
                if (!p.tmp_re.search(accv_interface_h, pos, &at, &len))
                    break;
                const std::string_view token = std::string_view(accv_interface_h).substr(at, len);
                if (token != " {" && token != " }" && !p.tmp_re2.found_in(token))
                    run.pattern_matched_access_vector.emplace(objclass_interface_h, token);
                run.v_matched_tmp_objclass.push_back(objclass_interface_h);
                pos = at + len;
            }
        }

        // A single permission closing a statement: " name;,".
        if (p.m_accv_interface_h2_exp.find(line, &match)) {
            accv_interface_h2 = drop_back(match, 2);
            run.pattern_matched_access_vector.emplace(objclass_interface_h2, accv_interface_h2);
        }
    }

    // Hand-over to the containers the writer reads.
    run.v_tmp_objclass.insert(run.v_tmp_objclass.end(), run.v_matched_tmp_objclass.begin(),
                              run.v_matched_tmp_objclass.end());
    for (const auto& [key, value] : run.pattern_matched_access_vector) {
        // Class: the key without its trailing character. Permission: the
        // value after its first blank, or the whole value without a blank.
        std::string objclass = drop_back(key, 1);
        const std::size_t blank = value.find(' ');
        std::string permission = blank == std::string::npos ? value : value.substr(blank + 1);
        run.pattern_not_matched_access_vector.emplace(std::move(objclass), std::move(permission));
    }
}

}  // namespace generator
