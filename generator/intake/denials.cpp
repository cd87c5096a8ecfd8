#include "denials.h"

#include "../pattern.h"

#include <algorithm>

namespace generator {

struct DenialParser::Patterns {
    Pattern denied_exp{"denied"};
    Pattern log_time_exp{"audit\\([0-9]{10}"};
    Pattern domain_exp{"scontext([^[:blank:]]*)([:blank:])?"};
    Pattern domain_rev_exp{"t_[a-z0-9_]([^:]*)?"};
    Pattern resource_exp{"tcontext([^[:blank:]]*)([:blank:])?"};
    Pattern resource_rev_exp{"t_[a-z0-9_]([^:]*)?"};
    Pattern object_class_exp{"tclass=[a-z0-9_]*"};
    Pattern object_class_exp_2{"[a-z0-9_]([^=]*)?"};
    Pattern access_vector_exp{"\\{(.*)\\}"};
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

}  // namespace

DenialParser::DenialParser(std::int64_t log_from_time_int)
    : p_(patterns()), log_from_time_int_(log_from_time_int)
{
}

DenialParser::~DenialParser() = default;

void DenialParser::feed(std::string_view source_ready)
{
    std::string_view m;
    if (!p_.denied_exp.found_in(source_ready))
        return;

    // Source domain and role. The role and the reversal run only when the
    // source context was found.
    if (p_.domain_exp.find(source_ready, &m)) {
        domain_.assign(m);
        std::string_view role;
        if (p_.role_exp.find(domain_, &role)) {
            role_str_ = drop_front(role, 1);
            roles_.insert(role_str_);
        }
        const std::string rev = reverse_without_first(domain_);
        if (p_.domain_rev_exp.find(rev, &m)) {
            domain_2_.assign(m);
            domain_ = reversed(domain_2_);
        }
    }

    // Target type.
    if (p_.resource_exp.find(source_ready, &m)) {
        resource_.assign(m);
        const std::string rev = reverse_without_first(resource_);
        if (p_.resource_rev_exp.find(rev, &m)) {
            resource_2_.assign(m);
            resource_ = reversed(resource_2_);
        }
    }

    // Object class.
    if (p_.object_class_exp.find(source_ready, &m)) {
        object_class_pre_.assign(m);
        const std::string rev = reverse_without_first(object_class_pre_);
        if (p_.object_class_exp_2.find(rev, &m))
            object_class_ = reversed(m);
    }

    // Access vector: first "{" to last "}" of the line.
    if (p_.access_vector_exp.find(source_ready, &m))
        access_vector_.assign(m);

    policy_selinux_.clear();
    policy_selinux_.append("allow").append(" ").append(domain_).append(" ").append(resource_);
    policy_selinux_.append(":").append(object_class_).append(" ").append(access_vector_);

    // Record time: "audit(" and ten digits.
    if (p_.log_time_exp.find(source_ready, &m)) {
        log_time_string_.assign(m);
        const std::string digits = drop_front(log_time_string_, 6);
        std::int64_t t = 0;
        for (char c : digits)
            t = t * 10 + (c - '0');
        log_time_int_ = t;
    }

    if (log_time_int_ >= log_from_time_int_)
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
