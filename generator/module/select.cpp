#include "generator/module/select.h"

#include "generator/catalogue/catalogue_text.h"
#include "generator/fixed_scanners.h"
#include "generator/pattern.h"

#include <string>
#include <string_view>
#include <vector>

namespace generator {

namespace {

// Every catalogue line in which some interface name occurs anywhere, sorted
// and distinct. The names come from the name reader, which takes only
// [a-z0-9_], so the pattern of each is a plain substring search: all of them
// are searched in one pass over the catalogue.
List select_lines(const List& v_engine, const List& v_interface_raw)
{
    const std::vector<std::string_view> names(v_interface_raw.begin(), v_interface_raw.end());
    List v_engine_selected;
    for (const std::size_t i : CatalogueText(v_engine).lines_containing_any(names))
        v_engine_selected.push_back(v_engine[i]);
    sort_distinct(v_engine_selected);
    return v_engine_selected;
}

// The harvest of the selected lines, searched as in fixed_scanners.h:
// m_domain_interface_h_204_exp "allow(.*)_t", m_domain_interface_h_204_2_exp
// "[[:space:]][a-z][a-z0-9_]*_t", m_objclass_interface_h_exp ":.*?\{",
// m_objclass_interface_h_dash_exp ":[a-z0-9_]*", m_objclass_interface_h2_exp
// ":(.*)([^[:space:]*])[[:space:]]", m_accv_interface_h_special_exp
// "\{(.*)\}:", m_accv_interface_h_exp "\{(.*)\}", tmp_re
// "[[:space:]]([^[:space:]]*)[a-z0-9_]*", tmp_re2 "[[:space:]][a-z0-9_]*_t"
// and m_accv_interface_h2_exp "[[:space:]][a-z0-9_]*;,".
class Harvest {
public:
    explicit Harvest(const Declarable& declarable) : declarable_(declarable) {}

    void line(const std::string& line)
    {
        take_type(line);
        take_class(line);
        take_braced_permissions(line);
        take_single_permission(line);
    }

    List v_matched_tmp_domain;
    List v_matched_tmp_objclass;
    Multimap pattern_matched_access_vector;

private:
    // The first lower-case name ending in _t after "allow" ("$1"-style
    // parameters are passed over).
    void take_type(const std::string& line)
    {
        const auto m = fixed::allow_to_last_t(line);
        if (!m)
            return;
        domain_interface_h.assign(*m);
        if (const auto type = fixed::blank_type_name(domain_interface_h)) {
            domain_interface_h_204_2 = drop_front(*type, 1);
            v_matched_tmp_domain.push_back(domain_interface_h_204_2);
        }
    }

    // Before the first brace, or else before the last whitespace.
    void take_class(const std::string& line)
    {
        if (const auto m = fixed::colon_to_brace(line)) {
            objclass_interface_h.assign(*m);
            if (const auto name = fixed::colon_name(objclass_interface_h))
                objclass_interface_h.assign(std::string(*name));
            // A lone ":" is a class set in braces; it stays the key as it is.
            if (objclass_interface_h != ":") {
                objclass_interface_h.erase(0, 1);
                add_class(objclass_interface_h);
                objclass_interface_h += ' ';
            }
        } else if (const auto m2 = fixed::colon_to_last_blank(line)) {
            objclass_interface_h2 = drop_front(drop_back(*m2, 1), 1);
            add_class(objclass_interface_h2);
            objclass_interface_h2 += ' ';
        }
    }

    // Braced permissions, unless the braces hold a set of types (":" after).
    void take_braced_permissions(const std::string& line)
    {
        if (fixed::braces_then_colon(line))
            return;
        const auto braced = fixed::braces(line);
        if (!braced)
            return;
        accv_interface_h = drop_front(drop_back(*braced, 1), 1);
        // Folds a second braced group into the same text.
        erase_char_and_next(accv_interface_h, '{');
        erase_char_and_next(accv_interface_h, '}');

        // The scan stops when it stands on the last character (a trailing
        // blank is thus no token) or when no token is left.
        std::size_t pos = 0;
        while (!accv_interface_h.empty() && pos != accv_interface_h.size() - 1) {
            const auto token = fixed::token(accv_interface_h, pos);
            if (!token)
                break;
            if (*token != " {" && *token != " }" && !fixed::blank_type(*token))
                add_permission(objclass_interface_h, *token);
            add_class(objclass_interface_h);
            pos = fixed::offset(accv_interface_h, *token) + token->size();
        }
    }

    // A single permission closing a statement: " name;,".
    void take_single_permission(const std::string& line)
    {
        if (const auto m = fixed::single_permission(line)) {
            accv_interface_h2 = drop_back(*m, 2);
            add_permission(objclass_interface_h2, accv_interface_h2);
        }
    }

    void add_class(const std::string& text)
    {
        if (declarable_.objclass(text))
            v_matched_tmp_objclass.push_back(text);
    }

    void add_permission(const std::string& class_key, std::string_view token)
    {
        if (declarable_.permission(class_key, token))
            pattern_matched_access_vector.emplace(class_key, token);
    }

    const Declarable& declarable_;

    // Kept from one selected line to the next: a line that names no class
    // files its permissions under the class text of an earlier line.
    std::string domain_interface_h;
    std::string domain_interface_h_204_2;
    std::string objclass_interface_h;
    std::string objclass_interface_h2;
    std::string accv_interface_h;
    std::string accv_interface_h2;
};

// (class key, token) as (class, permission): the key without its trailing
// character, the value after its first blank or, without a blank, whole.
void add_converted(Multimap& to, const std::string& key, const std::string& value)
{
    const std::size_t blank = value.find(' ');
    to.emplace(drop_back(key, 1), blank == std::string::npos ? value : value.substr(blank + 1));
}

// The pairs of both multimaps in key order, those of `first` before those of
// `second` under one key: as if `second` had been inserted into `first`.
void hand_over_pairs(const Multimap& first, const Multimap& second, Multimap& to)
{
    auto a = first.begin();
    auto b = second.begin();
    while (a != first.end() || b != second.end()) {
        if (b == second.end() || (a != first.end() && !(b->first < a->first))) {
            add_converted(to, a->first, a->second);
            ++a;
        } else {
            add_converted(to, b->first, b->second);
            ++b;
        }
    }
}

}  // namespace

SelectResult select_interfaces(const List& v_engine, const MatchResult& match, const Declarable& declarable)
{
    SelectResult result;
    result.v_engine_selected = select_lines(v_engine, match.v_interface_raw);

    Harvest harvest(declarable);
    for (const std::string& line : result.v_engine_selected)
        harvest.line(line);
    result.v_matched_tmp_domain = std::move(harvest.v_matched_tmp_domain);

    result.v_tmp_objclass = match.v_matched_tmp_objclass;
    result.v_tmp_objclass.insert(result.v_tmp_objclass.end(), harvest.v_matched_tmp_objclass.begin(),
                                 harvest.v_matched_tmp_objclass.end());
    hand_over_pairs(match.pattern_matched_access_vector, harvest.pattern_matched_access_vector,
                    result.pattern_not_matched_access_vector);
    return result;
}

}  // namespace generator
