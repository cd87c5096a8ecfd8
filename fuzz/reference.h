// Reference versions of the denial parser and the catalogue line readers,
// written directly with the documented patterns on the project's pattern
// engine (generator::Pattern). The fuzz targets and the hardening tests
// compare the library against them, so a hand-written scanner that replaces a
// pattern in the library must give the same results on every input.
//
// Fields: scontext, tcontext and tclass= count only at the start of the line
// or after a blank (space or tab), and the last such one is the field; the
// permissions are the brace group right after the first "denied". A rule is
// taken only when it is made of policy names.
#pragma once

#include "generator/catalogue/calls.h"
#include "generator/containers.h"
#include "generator/fixed_scanners.h"
#include "generator/intake/m4_words.h"
#include "generator/pattern.h"
#include "generator/run.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

using generator::Pattern;

// Leftmost whole match in text[from..].
inline bool search(const Pattern& re, std::string_view text, std::size_t from, std::string_view* match)
{
    std::size_t pos = 0, len = 0;
    if (!re.search(text, from, &pos, &len))
        return false;
    *match = text.substr(pos, len);
    return true;
}

inline std::string reverse_without_first(std::string_view s)
{
    return s.size() <= 1 ? std::string() : std::string(s.rbegin(), s.rend() - 1);
}

inline std::string reversed(std::string_view s) { return std::string(s.rbegin(), s.rend()); }

// Denial line to rule text, working strings kept from line to line.
class DenialParser {
public:
    explicit DenialParser(std::int64_t log_from_time_int) : from_(log_from_time_int) {}

    void feed(std::string_view line)
    {
        std::string_view m;
        if (!denied_exp.found_in(line))
            return;
        if (domain_exp.find(line, &m)) {
            domain.assign(m);
            if (role_exp.find(domain, &m)) {
                role_str.assign(m.substr(1));
                roles.insert(role_str);
            }
            const std::string rev = reverse_without_first(domain);
            if (domain_rev_exp.find(rev, &m)) {
                domain_2.assign(m);
                domain = reversed(domain_2);
            }
        }
        if (resource_exp.find(line, &m)) {
            resource.assign(m);
            const std::string rev = reverse_without_first(resource);
            if (resource_rev_exp.find(rev, &m)) {
                resource_2.assign(m);
                resource = reversed(resource_2);
            }
        }
        if (object_class_exp.find(line, &m)) {
            object_class_pre.assign(m);
            const std::string rev = reverse_without_first(object_class_pre);
            if (object_class_exp_2.find(rev, &m))
                object_class = reversed(m);
        }
        if (access_vector_exp.find(line, &m))
            access_vector.assign(m);
        policy_selinux = "allow " + domain + " " + resource + ":" + object_class + " " + access_vector;
        if (log_time_exp.find(line, &m)) {
            log_time_string.assign(m);
            log_time_int = std::stoll(log_time_string.substr(6));
        }
        if (log_time_int >= from_ && name_exp.found_in(domain) && name_exp.found_in(resource) &&
            class_exp.found_in(object_class) && permission_group_exp.found_in(access_vector))
            rules.insert(policy_selinux);
    }

    std::set<std::string> rules, roles;  // sorted and distinct
    std::string policy_selinux;

private:
    const Pattern denied_exp{"denied"};
    const Pattern log_time_exp{"audit\\([0-9]{10}"};
    const Pattern domain_exp{"(?s)\\A.*(?<![^ \\t])\\Kscontext[^ \\t]*"};
    const Pattern domain_rev_exp{"t_[a-z0-9_]([^:]*)?"};
    const Pattern resource_exp{"(?s)\\A.*(?<![^ \\t])\\Ktcontext[^ \\t]*"};
    const Pattern resource_rev_exp{"t_[a-z0-9_]([^:]*)?"};
    const Pattern object_class_exp{"(?s)\\A.*(?<![^ \\t])\\Ktclass=[a-z0-9_]*"};
    const Pattern object_class_exp_2{"[a-z0-9_]([^=]*)?"};
    const Pattern access_vector_exp{"(?s)denied[^{]*\\K\\{[^}]*\\}"};
    const Pattern role_exp{":[a-z0-9_]*_r"};
    const Pattern name_exp{"\\A[A-Za-z0-9_]+\\z"};
    const Pattern class_exp{"\\A[a-z0-9_]+\\z"};
    const Pattern permission_group_exp{"\\A\\{[ \\t]*[a-z0-9_]+([ \\t]+[a-z0-9_]+)*[ \\t]*\\}\\z"};
    std::int64_t from_;
    std::string domain, domain_2, resource, resource_2, object_class_pre, object_class;
    std::string access_vector, role_str, log_time_string;
    std::int64_t log_time_int = 0;
};

// Key test: a blank and the key, as plain text, then no name character.
inline bool key_test(std::string_view key, std::string_view line)
{
    const std::string needle = " " + std::string(key);
    for (std::size_t at = line.find(needle); at != std::string_view::npos; at = line.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        if (end == line.size() || !(std::islower(static_cast<unsigned char>(line[end])) ||
                                    std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '_'))
            return true;
    }
    return false;
}

struct PermissionClause {
    std::string source_interface_accv_pre;
    std::optional<std::string> class_key;
    std::string permission_text;
    std::vector<std::string> tokens;
};

// The patterns of the catalogue line readers.
struct ReaderPatterns {
    Pattern m_interface_accv_pre_exp{":(.*)\\}"};
    Pattern m_interface_accv_exp{"(:[a-z0-9_]*)[[:space:]]"};
    Pattern tmp_re{"[[:space:]]([^[:space:]]*)[a-z0-9_]*"};
    Pattern name_exp{"[a-z0-9_]*,"};
};

inline const ReaderPatterns& reader_patterns()
{
    static const ReaderPatterns patterns;
    return patterns;
}

inline std::optional<PermissionClause> read_permission_clause(std::string_view line)
{
    const ReaderPatterns& p = reader_patterns();
    std::string_view m;
    if (!p.m_interface_accv_pre_exp.find(line, &m))
        return std::nullopt;
    PermissionClause c;
    c.source_interface_accv_pre.assign(m);
    if (p.m_interface_accv_exp.find(c.source_interface_accv_pre, &m))
        c.class_key = std::string(m.substr(1));
    std::string text = c.source_interface_accv_pre;
    text.pop_back();  // the closing brace
    const std::size_t brace = text.find('{');
    if (brace != std::string::npos)
        text.erase(0, brace + 1);
    c.permission_text = text;
    std::size_t pos = 0;
    while (pos != text.size()) {
        if (!search(p.tmp_re, text, pos, &m))
            break;
        pos = static_cast<std::size_t>(m.data() + m.size() - text.data());
        if (m != " ")
            c.tokens.emplace_back(m);
    }
    return c;
}

inline std::optional<std::string> read_interface_name(std::string_view line)
{
    const Pattern& re = reader_patterns().name_exp;
    std::string_view m;
    std::string candidate;
    std::size_t pos = 0;
    int i = 0;
    while (pos != line.size()) {
        if (!search(re, line, pos, &m))
            break;
        pos = static_cast<std::size_t>(m.data() + m.size() - line.data());
        if (i == 2)
            candidate.assign(m);
        ++i;
    }
    if (candidate.size() <= 1)
        return std::nullopt;
    candidate.pop_back();
    return candidate;
}

// A (class key, token) pair of a catalogue line that a module may declare:
// a class name and one whitespace character, one whitespace character and a
// permission name, neither of them a word m4 replaces.
inline bool declarable_pair(const std::string& class_key, const std::string& token)
{
    static const Pattern key_exp("\\A[a-z0-9_]+[[:space:]]\\z");
    static const Pattern token_exp("\\A[[:space:]][a-z0-9_]+\\z");
    static const generator::M4Words builtins;
    return key_exp.found_in(class_key) && token_exp.found_in(token) &&
           !builtins.contains(std::string_view(class_key).substr(0, class_key.size() - 1)) &&
           !builtins.contains(std::string_view(token).substr(1));
}

// Interface matching as documented: every key of v_source_interface_pre, in
// order and as often as it stands there, tested against every catalogue line
// with its pattern; one call built per name, rule and pass. The library
// passes each key once and builds each call once; after the writer's sorting
// both give the same module.
inline generator::MatchResult match_interfaces(const generator::IndexResult& index, const generator::List& v_engine)
{
    const auto append_values = [](const generator::Multimap& from, const std::string& key, generator::List& to) {
        const auto [first, last] = from.equal_range(key);
        for (auto it = first; it != last; ++it)
            to.push_back(it->second);
    };
    const auto append = [](generator::List& to, const generator::List& from) {
        to.insert(to.end(), from.begin(), from.end());
    };
    generator::MatchResult run;
    std::string source_interface_pre_comp;
    for (const std::string& source_interface_pre : index.v_source_interface_pre) {
        std::string source_interface_accv;
        for (const std::string& line : v_engine) {
            if (key_test(source_interface_pre, line)) {
                if (auto clause = read_permission_clause(line)) {
                    if (clause->class_key)
                        source_interface_accv = *clause->class_key;
                    for (const std::string& token : clause->tokens)
                        if (declarable_pair(source_interface_accv, token))
                            run.pattern_matched_access_vector.emplace(source_interface_accv, token);
                }
                if (const auto name = read_interface_name(line)) {
                    run.v_interface_raw.push_back(*name);
                    const auto [first, last] = index.pattern_not_matched_domain.equal_range(source_interface_pre);
                    for (auto it = first; it != last; ++it) {
                        const generator::CallResult call = generator::build_call(*name, it->second);
                        run.v_domain_interface.push_back(call.domain_interface_echo);
                        append(run.v_dollar_2_domain, call.v_dollar_2_domain);
                        run.pattern_not_matched_access_vector.insert(call.pattern_not_matched_access_vector.begin(),
                                                                     call.pattern_not_matched_access_vector.end());
                        append(run.v_matched_tmp_objclass, call.v_matched_tmp_objclass);
                    }
                }
            }
            if (source_interface_pre_comp != source_interface_pre) {
                append_values(index.pattern_not_matched_objclass, source_interface_pre, run.v_matched_tmp_objclass);
                append_values(index.pattern_not_matched_domain, source_interface_pre, run.v_matched_tmp_domain);
                append_values(index.pattern_not_matched_tclass, source_interface_pre, run.v_matched_tmp_domain);
                source_interface_pre_comp = source_interface_pre;
            }
        }
        append_values(index.pattern_not_matched_objclass, source_interface_pre, run.v_tmp_objclass);
        append_values(index.pattern_not_matched_domain, source_interface_pre, run.v_tmp_domain);
        append_values(index.pattern_not_matched_tclass, source_interface_pre, run.v_tmp_domain);
    }
    generator::sort_distinct(run.v_interface_raw);
    return run;
}

// The module text of the rules `v2` (sorted and made distinct here) and the
// catalogue lines, with the documented matching and the library's other
// stages.
inline std::string module_text(generator::List v2, const generator::List& v_engine)
{
    generator::sort_distinct(v2);
    generator::IndexResult index = generator::index_rules(v2);
    generator::MatchResult match = reference::match_interfaces(index, v_engine);
    generator::SelectResult selection = generator::select_interfaces(v_engine, match);
    std::ostringstream os_policy;
    generator::write_module(os_policy, generator::module_contents({std::move(v2), {}}, std::move(index),
                                                                  std::move(match), std::move(selection)));
    return os_policy.str();
}

// The fixed patterns of the rule stages and the hand-written searches that
// stand for them (fixed_scanners.h): each search must give the pattern's
// leftmost whole match, or its verdict for the two that are only tested.
struct FixedSearch {
    const char* pattern;
    generator::fixed::Match (*search)(std::string_view);
};
struct FixedSearchFrom {
    const char* pattern;
    generator::fixed::Match (*search)(std::string_view, std::size_t);
};
struct FixedTest {
    const char* pattern;
    bool (*found)(std::string_view);
};

inline const std::vector<FixedSearch>& fixed_searches()
{
    namespace f = generator::fixed;
    static const std::vector<FixedSearch> all = {
        {"[A-Za-z0-9_]*_t", f::domain_pre},
        {"[A-Za-z0-9_]*_t:", f::tclass_pre},
        {":[a-z0-9_]*([^[:space:]]*)([:space:])?", f::objclass_pre},
        {"[a-z]([^[:space:]]*):([^[:space:]]*)([:space:])?", f::interface_pre},
        {"\\{(.*)\\}", f::braces},
        {"(.*):([^[:space:]]*)([:space:])?", f::rule_head},
        {":(.*)\\}", f::colon_to_last_brace},
        {"(:[a-z0-9_]*)[[:space:]]", f::colon_name_blank},
        {"allow(.*)_t", f::allow_to_last_t},
        {"[[:space:]][a-z][a-z0-9_]*_t", f::blank_type_name},
        {":.*?\\{", f::colon_to_brace},
        {":[a-z0-9_]*", f::colon_name},
        {":(.*)([^[:space:]*])[[:space:]]", f::colon_to_last_blank},
        {"[[:space:]][a-z0-9_]*;,", f::single_permission},
    };
    return all;
}

inline const std::vector<FixedSearchFrom>& fixed_searches_from()
{
    namespace f = generator::fixed;
    static const std::vector<FixedSearchFrom> all = {
        {"[a-z0-9_]*,", f::name_comma},
        {"[[:space:]]([^[:space:]]*)[a-z0-9_]*", f::token},
    };
    return all;
}

inline const std::vector<FixedTest>& fixed_tests()
{
    namespace f = generator::fixed;
    static const std::vector<FixedTest> all = {
        {"\\{(.*)\\}:", f::braces_then_colon},
        {"[[:space:]][a-z0-9_]*_t", f::blank_type},
    };
    return all;
}

// What a search gave, as "pos:len" or "none", for comparing and printing.
inline std::string match_text(std::string_view text, const generator::fixed::Match& m)
{
    return m ? std::to_string(generator::fixed::offset(text, *m)) + ":" + std::to_string(m->size()) : "none";
}

inline std::string pattern_match_text(const Pattern& re, std::string_view text, std::size_t from)
{
    std::size_t pos = 0, len = 0;
    return re.search(text, from, &pos, &len) ? std::to_string(pos) + ":" + std::to_string(len) : "none";
}

// Empty when every fixed search equals its pattern on `text`, else what
// differs.
inline std::string fixed_search_difference(std::string_view text)
{
    // Each pattern compiled once.
    static const auto compile = [](const auto& list) {
        std::vector<Pattern> out;
        for (const auto& s : list)
            out.emplace_back(s.pattern);
        return out;
    };
    static const std::vector<Pattern> searches = compile(fixed_searches());
    static const std::vector<Pattern> searches_from = compile(fixed_searches_from());
    static const std::vector<Pattern> tests = compile(fixed_tests());

    for (std::size_t i = 0; i < searches.size(); ++i) {
        const std::string want = pattern_match_text(searches[i], text, 0);
        const std::string got = match_text(text, fixed_searches()[i].search(text));
        if (got != want)
            return std::string(fixed_searches()[i].pattern) + ": " + got + " instead of " + want;
    }
    for (std::size_t i = 0; i < searches_from.size(); ++i) {
        const auto differs_from = [&](std::size_t from) {
            const std::string want = pattern_match_text(searches_from[i], text, from);
            const std::string got = match_text(text, fixed_searches_from()[i].search(text, from));
            return got == want ? std::string()
                               : std::string(fixed_searches_from()[i].pattern) + " from " + std::to_string(from) +
                                     ": " + got + " instead of " + want;
        };
        // Every start near the beginning, then the starts of a scan that goes
        // on at the end of each match, as the readers' scans do.
        for (std::size_t from = 0; from <= std::min<std::size_t>(text.size(), 16); ++from)
            if (std::string d = differs_from(from); !d.empty())
                return d;
        for (std::size_t from = 0; from < text.size();) {
            if (std::string d = differs_from(from); !d.empty())
                return d;
            const generator::fixed::Match m = fixed_searches_from()[i].search(text, from);
            if (!m)
                break;
            from = std::max(from + 1, generator::fixed::offset(text, *m) + m->size());
        }
    }
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const bool want = tests[i].found_in(text), got = fixed_tests()[i].found(text);
        if (got != want)
            return std::string(fixed_tests()[i].pattern) + ": " + (got ? "found" : "not found") + " instead of " +
                   (want ? "found" : "not found");
    }
    return {};
}

}  // namespace reference
