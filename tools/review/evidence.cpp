/*
 * Works out from the working log and the catalogue why a module's rules and calls are there.
 * read_evidence() counts the denial lines per rule text in one pass, then takes the rules the
 * parser returns at the end and indexes them by allow head and by domain, as positions in
 * Evidence::rules. CatalogueMatches finds the catalogue lines for the keys of those rules, and
 * why() joins both for one interface and domain. It keeps references to the evidence and the
 * catalogue, so both must outlive it with their positions unchanged.
 */
#include "tools/review/evidence.h"

#include "generator/catalogue/catalogue_text.h"
#include "generator/catalogue/index.h"
#include "generator/catalogue/readers.h"
#include "generator/fixed_scanners.h"
#include "generator/intake/denials.h"
#include "generator/intake/line_reader.h"
#include "generator/intake/scanners.h"

#include <unordered_map>

namespace review {

bool read_evidence(const std::string& working_log, std::int64_t log_from_time_int, Evidence& evidence)
{
    // Cleared first, so a log that cannot be read leaves no evidence from an earlier call.
    evidence = Evidence{};

    // The run's own parser gives each line's rule; the record time is read
    // as the parser reads it (kept from the line before when a line has none).
    struct Seen {
        std::size_t count = 0;
        std::int64_t newest = 0;
        bool timed = false;
    };
    std::unordered_map<std::string, Seen> seen;
    generator::DenialParser parser(log_from_time_int);
    // Lines before the first record time count as time 0, so they fall outside a window that
    // starts later than 0.
    std::int64_t log_time_int = 0;
    bool timed = false;
    // Lines too long to be records are passed over, as the run passes them.
    const bool ok = generator::for_each_line_containing(working_log, "denied", generator::kLongestRecord,
                                                        [&](std::string_view line) {
        // The parser gets the line before the time check and applies the window itself;
        // policy_selinux() below is then asked about this same line.
        parser.feed(line);
        if (const auto m = generator::scan::log_time(line)) {
            log_time_int = generator::scan::ten_digit_seconds(*m);
            timed = true;
        }
        if (log_time_int < log_from_time_int)
            return;
        Seen& s = seen[parser.policy_selinux()];
        ++s.count;
        // The highest time is kept, not the last one read: 1700000005 followed by 1700000002 stays
        // 1700000005. The first timed line replaces the initial 0 whatever its value.
        if (timed && (!s.timed || log_time_int > s.newest))
            s.newest = log_time_int;
        s.timed = s.timed || timed;
    });
    if (!ok)
        return false;

    // Only the rules the run keeps (it may refuse some).
    for (const std::string& rule : parser.finish().v2) {
        DenialRule r;
        r.rule = rule;
        // The head as the module writer cuts it.
        if (const auto head = generator::fixed::rule_head(rule))
            r.head.assign(*head);
        r.parts = read_allow_text(rule);
        // Indexing the rule alone shows which key and domain belong to it. If the index finds
        // none, both stay empty.
        const generator::IndexResult one = generator::index_rules({rule});
        if (!one.pattern_not_matched_domain.empty()) {
            r.key = one.pattern_not_matched_domain.begin()->first;
            r.domain = one.pattern_not_matched_domain.begin()->second;
        }
        if (const auto it = seen.find(rule); it != seen.end()) {
            r.count = it->second.count;
            r.newest = it->second.newest;
            r.timed = it->second.timed;
        }
        // The position is taken before the push, and the rule is moved in last because its head
        // and domain are still needed as index keys.
        const std::size_t index = evidence.rules.size();
        if (r.parts)
            for (const std::string& p : r.parts->perms)
                evidence.denied.emplace(r.parts->source, r.parts->target, r.parts->objclass, p);
        if (!r.head.empty())
            evidence.by_head[r.head].push_back(index);
        evidence.by_domain[r.domain].push_back(index);
        evidence.rules.push_back(std::move(r));
    }
    return true;
}

// Each " { " is tried from the left, and the first prefix that is a known head wins: "allow a_t
// b_t:file { read };" is looked up as "allow a_t b_t:file".
std::vector<std::size_t> rules_of_allow_line(const Evidence& evidence, const std::string& line)
{
    // The line is its head, " { " and the permissions.
    for (std::size_t at = line.find(" { "); at != std::string::npos; at = line.find(" { ", at + 1))
        if (const auto it = evidence.by_head.find(line.substr(0, at)); it != evidence.by_head.end())
            return it->second;
    return {};
}

CatalogueMatches::CatalogueMatches(const generator::List& v_engine, const Evidence& evidence)
    : v_engine_(v_engine), evidence_(evidence)
{
    const generator::CatalogueText catalogue(v_engine);
    // Several rules can share a key; the set makes the catalogue be searched once for each.
    std::set<std::string> keys;
    for (const DenialRule& r : evidence.rules)
        keys.insert(r.key);
    for (const std::string& key : keys) {
        for (std::size_t i : catalogue.lines_with_key(key))
            if (const auto name = generator::read_interface_name(v_engine[i]))
                lines_[{*name, key}].push_back(i);
    }
}

std::vector<KeyMatch> CatalogueMatches::why(const std::string& name, const std::string& domain) const
{
    std::vector<KeyMatch> result;
    const auto rules = evidence_.by_domain.find(domain);
    if (rules == evidence_.by_domain.end())
        return result;
    for (std::size_t r : rules->second) {
        const std::string& key = evidence_.rules[r].key;
        const auto lines = lines_.find({name, key});
        if (lines == lines_.end())
            continue;
        // Rules under one key share one match: if rules 0 and 2 both have the key, the result
        // holds a single entry with rules 0 and 2.
        auto it = std::find_if(result.begin(), result.end(), [&](const KeyMatch& m) { return m.key == key; });
        if (it == result.end()) {
            KeyMatch match;
            match.key = key;
            for (std::size_t i : lines->second)
                match.catalogue_lines.push_back(v_engine_[i]);
            result.push_back(std::move(match));
            // The iterator is taken anew because push_back may have moved the vector's storage.
            it = result.end() - 1;
        }
        it->rules.push_back(r);
    }
    return result;
}

}  // namespace review
