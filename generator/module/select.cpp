#include "generator/module/select.h"

#include "generator/catalogue/catalogue_text.h"
#include "generator/fixed_scanners.h"

#include "generator/pattern.h"

#include <string>
#include <string_view>
#include <vector>

namespace generator {

namespace {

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
    select_lines(run);

    // The patterns of the harvest are searched as in fixed_scanners.h:
    // m_domain_interface_h_204_exp "allow(.*)_t", m_domain_interface_h_204_2_exp
    // "[[:space:]][a-z][a-z0-9_]*_t", m_objclass_interface_h_exp ":.*?\{",
    // m_objclass_interface_h_dash_exp ":[a-z0-9_]*", m_objclass_interface_h2_exp
    // ":(.*)([^[:space:]*])[[:space:]]", m_accv_interface_h_special_exp
    // "\{(.*)\}:", m_accv_interface_h_exp "\{(.*)\}", tmp_re
    // "[[:space:]]([^[:space:]]*)[a-z0-9_]*", tmp_re2 "[[:space:]][a-z0-9_]*_t"
    // and m_accv_interface_h2_exp "[[:space:]][a-z0-9_]*;,".

    // Kept from one selected line to the next: a line that names no class
    // files its permissions under the class text of an earlier line.
    std::string domain_interface_h;
    std::string domain_interface_h_204_2;
    std::string objclass_interface_h;
    std::string objclass_interface_h2;
    std::string accv_interface_h;
    std::string accv_interface_h2;

    for (const std::string& line : run.v_engine_selected) {
        // Type: the first lower-case name ending in _t after "allow"
        // ("$1"-style parameters are passed over).
        if (const auto m = fixed::allow_to_last_t(line)) {
            domain_interface_h.assign(*m);
            if (const auto type = fixed::blank_type_name(domain_interface_h)) {
                domain_interface_h_204_2 = drop_front(*type, 1);
                run.v_matched_tmp_domain.push_back(domain_interface_h_204_2);
            }
        }

        // Class: before the first brace, or else before the last whitespace.
        if (const auto m = fixed::colon_to_brace(line)) {
            objclass_interface_h.assign(*m);
            if (const auto name = fixed::colon_name(objclass_interface_h))
                objclass_interface_h.assign(std::string(*name));
            // A lone ":" is a class set in braces; it stays the key as it is.
            if (objclass_interface_h != ":") {
                objclass_interface_h.erase(0, 1);
                run.v_matched_tmp_objclass.push_back(objclass_interface_h);
                objclass_interface_h += ' ';
            }
        } else if (const auto m2 = fixed::colon_to_last_blank(line)) {
            objclass_interface_h2 = drop_front(drop_back(*m2, 1), 1);
            run.v_matched_tmp_objclass.push_back(objclass_interface_h2);
            objclass_interface_h2 += ' ';
        }

        // Braced permissions, unless the braces hold a set of types (":" after).
        const auto braced = fixed::braces_then_colon(line) ? std::nullopt : fixed::braces(line);
        if (braced) {
            accv_interface_h = drop_front(drop_back(*braced, 1), 1);
            // Folds a second braced group into the same text.
            erase_char_and_next(accv_interface_h, '{');
            erase_char_and_next(accv_interface_h, '}');

            // The scan stops when it stands on the last character (a
            // trailing blank is thus no token) or when no token is left.
            std::size_t pos = 0;
            while (!accv_interface_h.empty() && pos != accv_interface_h.size() - 1) {
                const auto token = fixed::token(accv_interface_h, pos);
                if (!token)
                    break;
                if (*token != " {" && *token != " }" && !fixed::blank_type(*token))
                    run.pattern_matched_access_vector.emplace(objclass_interface_h, *token);
                run.v_matched_tmp_objclass.push_back(objclass_interface_h);
                pos = fixed::offset(accv_interface_h, *token) + token->size();
            }
        }

        // A single permission closing a statement: " name;,".
        if (const auto m = fixed::single_permission(line)) {
            accv_interface_h2 = drop_back(*m, 2);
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
