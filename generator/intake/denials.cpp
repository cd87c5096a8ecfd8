#include "generator/intake/denials.h"

#include "generator/pattern.h"
#include "generator/intake/scanners.h"

#include <algorithm>

namespace generator {

// The patterns searched in the pieces cut from a line. The line-level
// patterns (denied_exp, domain_exp, resource_exp, object_class_exp,
// access_vector_exp, log_time_exp) are searched with the equivalent scanners
// of scanners.h.
struct DenialParser::Patterns {
    Pattern domain_rev_exp{"t_[a-z0-9_]([^:]*)?"};
    Pattern resource_rev_exp{"t_[a-z0-9_]([^:]*)?"};
    Pattern object_class_exp_2{"[a-z0-9_]([^=]*)?"};
    Pattern role_exp{":[a-z0-9_]*_r"};
};

namespace {

// The text without its first character, last to first.
std::string reverse_without_first(std::string_view s)
{
    if (s.size() <= 1)
        return {};
    return std::string(s.rbegin(), s.rend() - 1);
}

std::string reversed(std::string_view s) { return std::string(s.rbegin(), s.rend()); }

bool is_lower_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_name_char(char c) { return is_lower_name_char(c) || (c >= 'A' && c <= 'Z'); }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One or more letters, digits and underscores (lower-case letters only when
// `lower`).
bool is_policy_name(std::string_view s, bool lower)
{
    if (s.empty())
        return false;
    for (const char c : s)
        if (!(lower ? is_lower_name_char(c) : is_name_char(c)))
            return false;
    return true;
}

// "{", optional blanks, permission words separated by blanks, optional
// blanks, "}".
bool is_permission_group(std::string_view s)
{
    if (s.size() < 3 || s.front() != '{' || s.back() != '}')
        return false;
    bool word = false;
    for (const char c : s.substr(1, s.size() - 2)) {
        if (is_lower_name_char(c))
            word = true;
        else if (!is_blank(c))
            return false;
    }
    return word;
}

}  // namespace

DenialParser::DenialParser(std::int64_t log_from_time_int)
    : p_(patterns()), log_from_time_int_(log_from_time_int)
{
}

DenialParser::~DenialParser() = default;

namespace {

constexpr std::size_t kCacheLimit = 4096;

template <typename Map>
void keep_bounded(Map& map)
{
    if (map.size() >= kCacheLimit)
        map.clear();
}

}  // namespace

void DenialParser::feed(std::string_view source_ready)
{
    if (find_text(source_ready, "denied") == std::string_view::npos)
        return;

    // Source domain and role. The role and the reversal run only when the
    // source context was found.
    if (const auto m = scan::context(source_ready, "scontext")) {
        auto it = source_cache_.find(*m);
        if (it == source_cache_.end()) {
            keep_bounded(source_cache_);
            SourceCut cut;
            cut.domain.assign(*m);
            std::string_view role;
            if (p_.role_exp.find(cut.domain, &role))
                cut.role = drop_front(role, 1);
            std::string_view rev_match;
            const std::string rev = reverse_without_first(cut.domain);
            if (p_.domain_rev_exp.find(rev, &rev_match))
                cut.domain = reversed(rev_match);
            cut.named = is_policy_name(cut.domain, false);
            it = source_cache_.emplace(std::string(*m), std::move(cut)).first;
        }
        if (it->second.role) {
            roles_.insert(*it->second.role);
        }
        domain_ = it->second.domain;
        domain_named_ = it->second.named;
    }

    // Target type.
    if (const auto m = scan::context(source_ready, "tcontext")) {
        auto it = resource_cache_.find(*m);
        if (it == resource_cache_.end()) {
            keep_bounded(resource_cache_);
            Cut cut{std::string(*m)};
            std::string_view rev_match;
            const std::string rev = reverse_without_first(cut.text);
            if (p_.resource_rev_exp.find(rev, &rev_match))
                cut.text = reversed(rev_match);
            cut.named = is_policy_name(cut.text, false);
            it = resource_cache_.emplace(std::string(*m), std::move(cut)).first;
        }
        resource_ = it->second.text;
        resource_named_ = it->second.named;
    }

    // Object class; without a match of the second pattern the class of the
    // previous line stays.
    if (const auto m = scan::object_class(source_ready)) {
        auto it = class_cache_.find(*m);
        if (it == class_cache_.end()) {
            keep_bounded(class_cache_);
            std::optional<Cut> cls;
            std::string_view rev_match;
            const std::string rev = reverse_without_first(*m);
            if (p_.object_class_exp_2.find(rev, &rev_match)) {
                cls = Cut{reversed(rev_match)};
                cls->named = is_policy_name(cls->text, true);
            }
            it = class_cache_.emplace(std::string(*m), std::move(cls)).first;
        }
        if (it->second) {
            object_class_ = it->second->text;
            class_named_ = it->second->named;
        }
    }

    // Access vector: the brace group right after "denied".
    if (const auto m = scan::access_vector(source_ready))
        access_vector_.assign(*m);

    policy_selinux_.clear();
    policy_selinux_.append("allow").append(" ").append(domain_).append(" ").append(resource_);
    policy_selinux_.append(":").append(object_class_).append(" ").append(access_vector_);

    // Record time: "audit(" and ten digits.
    if (const auto m = scan::log_time(source_ready)) {
        std::int64_t t = 0;
        for (char c : m->substr(6))
            t = t * 10 + (c - '0');
        log_time_int_ = t;
    }

    // Only a rule made of policy names is written: anything else came from
    // a line that is not what the kernel writes, and would never compile.
    if (log_time_int_ >= log_from_time_int_ && domain_named_ && resource_named_ && class_named_ &&
        is_permission_group(access_vector_))
        rules_.insert(policy_selinux_);
}

void DenialParser::finish(List& v2, List& v_role)
{
    v2.assign(rules_.begin(), rules_.end());
    std::sort(v2.begin(), v2.end());
    v_role.assign(roles_.begin(), roles_.end());
    std::sort(v_role.begin(), v_role.end());
}

const DenialParser::Patterns& DenialParser::patterns()
{
    static const Patterns instance;
    return instance;
}

}  // namespace generator
