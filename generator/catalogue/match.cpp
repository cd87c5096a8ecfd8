#include "generator/catalogue/match.h"

#include "generator/catalogue/calls.h"
#include "generator/catalogue/catalogue_text.h"
#include "generator/catalogue/readers.h"

#include "generator/pattern.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace generator {

namespace {

// Appends the values filed under `key` in `index`, in insertion order.
void append_values(const Multimap& index, const std::string& key, List& to)
{
    const auto [first, last] = index.equal_range(key);
    for (auto it = first; it != last; ++it)
        to.push_back(it->second);
}

}  // namespace

void match_interfaces(Run& run)
{
    std::string source_interface_pre_comp;

    // A key comes back in a later pass when rules of other keys sort between
    // its rules (one domain after another: a type that many domains are
    // denied on comes back once per domain). Such a pass reads the same lines
    // with the same domains and adds again exactly what the first pass added,
    // and everything it adds is sorted and made distinct before it is
    // written; so each key is passed once. (Passing it again for every domain
    // made the work grow with the square of the number of domains.)
    std::unordered_set<std::string_view> keys_passed;

    // For a key without metacharacters the test is a substring search; it is
    // run once over the whole catalogue instead of once per line.
    const CatalogueText catalogue(run.v_engine);

    // The same interface and domain always give the same call and the same
    // additions, and everything the calls feed is sorted and made distinct
    // before it is written: each pair is built once.
    std::unordered_set<std::string> calls_made;

    for (const std::string& source_interface_pre : run.v_source_interface_pre) {
        if (!keys_passed.insert(source_interface_pre).second)
            continue;
        // Kept from line to line within the pass: a clause without a class
        // key files its tokens under the last class key seen (or "").
        std::string source_interface_accv;
        // The matching stage adds nothing to pattern_not_matched_domain, so
        // the range stays valid for the whole pass.
        const auto domains = run.pattern_not_matched_domain.equal_range(source_interface_pre);
        const auto domains_first = domains.first;
        const auto domains_last = domains.second;

        std::vector<std::size_t> hits;
        {
            const KeyTest m_interface_engine_exp(source_interface_pre);
            if (m_interface_engine_exp.literal()) {
                hits = catalogue.lines_with_key(source_interface_pre);
            } else {
                for (std::size_t i = 0; i < run.v_engine.size(); ++i)
                    if (m_interface_engine_exp(run.v_engine[i]))
                        hits.push_back(i);
            }
        }

        auto read_line = [&](const std::string& line) {
            if (std::optional<PermissionClause> clause = read_permission_clause(line)) {
                if (clause->class_key)
                    source_interface_accv = std::move(*clause->class_key);
                for (std::string& token : clause->tokens)
                    run.pattern_matched_access_vector.emplace(source_interface_accv, std::move(token));
            }
            if (std::optional<std::string> interface_raw_str = read_interface_name(line)) {
                run.v_interface_raw.push_back(*interface_raw_str);
                const std::string& result_str = *interface_raw_str;
                for (auto it = domains_first; it != domains_last; ++it) {
                    const std::string& domain_dollar_1 = it->second;
                    if (!calls_made.insert(result_str + '\0' + domain_dollar_1).second)
                        continue;
                    std::string domain_interface_echo;
                    build_call(result_str, domain_dollar_1, domain_interface_echo, run);
                    run.v_domain_interface.push_back(std::move(domain_interface_echo));
                }
            }
        };

        // Lines in file order; the classes and types of the key are copied
        // once per pass, right after the first catalogue line.
        std::size_t h = 0;
        if (h < hits.size() && hits[h] == 0)
            read_line(run.v_engine[hits[h++]]);
        if (!run.v_engine.empty() && source_interface_pre_comp != source_interface_pre) {
            append_values(run.pattern_not_matched_objclass, source_interface_pre, run.v_matched_tmp_objclass);
            append_values(run.pattern_not_matched_domain, source_interface_pre, run.v_matched_tmp_domain);
            append_values(run.pattern_not_matched_tclass, source_interface_pre, run.v_matched_tmp_domain);
            source_interface_pre_comp = source_interface_pre;
        }
        for (; h < hits.size(); ++h)
            read_line(run.v_engine[hits[h]]);

        append_values(run.pattern_not_matched_objclass, source_interface_pre, run.v_tmp_objclass);
        append_values(run.pattern_not_matched_domain, source_interface_pre, run.v_tmp_domain);
        append_values(run.pattern_not_matched_tclass, source_interface_pre, run.v_tmp_domain);
    }

    sort_distinct(run.v_interface_raw);
}

}  // namespace generator
