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

#include "pattern.h"

#include <cstdint>
#include <optional>
#include <set>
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

// Key test: a blank and the key, as plain text.
inline bool key_test(std::string_view key, std::string_view line)
{
    return line.find(" " + std::string(key)) != std::string_view::npos;
}

struct PermissionClause {
    std::string source_interface_accv_pre;
    std::optional<std::string> class_key;
    std::string permission_text;
    std::vector<std::string> tokens;
};

inline std::optional<PermissionClause> read_permission_clause(std::string_view line)
{
    static const Pattern m_interface_accv_pre_exp(":(.*)\\}");
    static const Pattern m_interface_accv_exp("(:[a-z0-9_]*)[[:space:]]");
    static const Pattern tmp_re("[[:space:]]([^[:space:]]*)[a-z0-9_]*");
    std::string_view m;
    if (!m_interface_accv_pre_exp.find(line, &m))
        return std::nullopt;
    PermissionClause c;
    c.source_interface_accv_pre.assign(m);
    if (m_interface_accv_exp.find(c.source_interface_accv_pre, &m))
        c.class_key = std::string(m.substr(1));
    std::string text = c.source_interface_accv_pre;
    text.pop_back();  // the closing brace
    const std::size_t brace = text.find('{');
    if (brace != std::string::npos)
        text.erase(0, brace + 1);
    c.permission_text = text;
    std::size_t pos = 0;
    while (pos != text.size()) {
        if (!search(tmp_re, text, pos, &m))
            break;
        pos = static_cast<std::size_t>(m.data() + m.size() - text.data());
        if (m != " ")
            c.tokens.emplace_back(m);
    }
    return c;
}

inline std::optional<std::string> read_interface_name(std::string_view line)
{
    static const Pattern re("[a-z0-9_]*,");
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

}  // namespace reference
