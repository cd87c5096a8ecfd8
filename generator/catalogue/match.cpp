#include "generator/catalogue/match.h"

#include "generator/catalogue/calls.h"
#include "generator/catalogue/catalogue_text.h"
#include "generator/catalogue/readers.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace generator {

namespace {

using Range = std::pair<Multimap::const_iterator, Multimap::const_iterator>;

// What the passes over the keys share.
struct Matching {
    const IndexResult& index;
    const List& v_engine;
    const Declarable& declarable;
    // The key test is a substring search; it is run once over the whole
    // catalogue instead of once per line.
    const CatalogueText catalogue{v_engine};
    // The same interface and domain always give the same call and the same
    // additions, and everything the calls feed is sorted and made distinct
    // before it is written: each pair is built once.
    std::unordered_set<std::string> calls_made{};
    MatchResult result{};
};

void append_values(const Multimap& index, const std::string& key, List& to)
{
    const auto [first, last] = index.equal_range(key);
    for (auto it = first; it != last; ++it)
        to.push_back(it->second);
}

void append(List& to, const List& from) { to.insert(to.end(), from.begin(), from.end()); }

// The classes of the key to `classes`, then its domains and its target types
// to `types`, each in insertion order.
void append_key_values(const IndexResult& index, const std::string& key, List& classes, List& types)
{
    append_values(index.pattern_not_matched_objclass, key, classes);
    append_values(index.pattern_not_matched_domain, key, types);
    append_values(index.pattern_not_matched_tclass, key, types);
}

void add_call(Matching& m, const std::string& result_str, const std::string& domain_dollar_1)
{
    if (!m.calls_made.insert(result_str + '\0' + domain_dollar_1).second)
        return;
    CallResult call = build_call(result_str, domain_dollar_1);
    MatchResult& r = m.result;
    r.v_domain_interface.push_back(std::move(call.domain_interface_echo));
    append(r.v_dollar_2_domain, call.v_dollar_2_domain);
    r.pattern_not_matched_access_vector.merge(call.pattern_not_matched_access_vector);
    append(r.v_matched_tmp_objclass, call.v_matched_tmp_objclass);
}

// A catalogue line that holds the key: its permissions under the current
// class key, and a call of its interface for every domain of the key.
void read_key_line(Matching& m, const std::string& line, Range domains, std::string& source_interface_accv)
{
    if (std::optional<PermissionClause> clause = read_permission_clause(line)) {
        if (clause->class_key)
            source_interface_accv = std::move(*clause->class_key);
        for (std::string& token : clause->tokens)
            if (m.declarable.permission(source_interface_accv, token))
                m.result.pattern_matched_access_vector.emplace(source_interface_accv, std::move(token));
    }
    if (std::optional<std::string> interface_raw_str = read_interface_name(line)) {
        for (auto it = domains.first; it != domains.second; ++it)
            add_call(m, *interface_raw_str, it->second);
        m.result.v_interface_raw.push_back(std::move(*interface_raw_str));
    }
}

void pass_key(Matching& m, const std::string& source_interface_pre)
{
    // Kept from line to line within the pass: a clause without a class key
    // files its tokens under the last class key seen (or "").
    std::string source_interface_accv;
    const Range domains = m.index.pattern_not_matched_domain.equal_range(source_interface_pre);
    const std::vector<std::size_t> hits = m.catalogue.lines_with_key(source_interface_pre);

    // Lines in file order; the classes and types of the key are copied once,
    // right after the first catalogue line.
    std::size_t h = 0;
    if (h < hits.size() && hits[h] == 0)
        read_key_line(m, m.v_engine[hits[h++]], domains, source_interface_accv);
    if (!m.v_engine.empty())
        append_key_values(m.index, source_interface_pre, m.result.v_matched_tmp_objclass,
                          m.result.v_matched_tmp_domain);
    for (; h < hits.size(); ++h)
        read_key_line(m, m.v_engine[hits[h]], domains, source_interface_accv);

    append_key_values(m.index, source_interface_pre, m.result.v_tmp_objclass, m.result.v_tmp_domain);
}

}  // namespace

MatchResult match_interfaces(const IndexResult& index, const List& v_engine, const Declarable& declarable)
{
    Matching m{index, v_engine, declarable};
    // A key comes back in a later entry when rules of other keys sort between
    // its rules (one domain after another: a type that many domains are
    // denied on comes back once per domain). Such a pass reads the same lines
    // with the same domains and adds again exactly what the first pass added,
    // and everything it adds is sorted and made distinct before it is
    // written; so each key is passed once. (Passing it again for every domain
    // made the work grow with the square of the number of domains.)
    std::unordered_set<std::string_view> keys_passed;
    for (const std::string& source_interface_pre : index.v_source_interface_pre)
        if (keys_passed.insert(source_interface_pre).second)
            pass_key(m, source_interface_pre);
    sort_distinct(m.result.v_interface_raw);
    return std::move(m.result);
}

}  // namespace generator
