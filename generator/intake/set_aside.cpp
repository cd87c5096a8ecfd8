/*
 * Splits the parsed rules and roles into those that stay and those set aside with their reasons,
 * and renders the latter as comment lines. set_aside cuts each rule text into names, runs the
 * policy check and then the m4 check into one list of reasons, and keeps the rule only when that
 * list is empty. It changes the ParseResult in place and returns the rest as a SetAside, which
 * set_aside_text later turns into up to two blocks.
 */
#include "generator/intake/set_aside.h"

#include "generator/text.h"
#include "policy/policy.h"

#include <algorithm>
#include <string_view>

namespace generator {

namespace {

// The pieces of a rule text "allow DOMAIN TYPE:CLASS { PERMS }" that passed
// the parser's name check (no blank or colon inside a name).
struct RuleParts {
    // Views into the rule text, valid only while that string is neither moved nor changed.
    std::string_view domain, type, objclass, perms;
};

RuleParts parts_of(std::string_view rule)
{
    // For "allow a_t b_t:file { read write }" the steps leave "a_t b_t:file { read write }", then
    // "b_t:file { read write }", then "file { read write }", then the brace group, whose inside "
    // read write " becomes perms.
    RuleParts p;
    rule.remove_prefix(std::min<std::size_t>(rule.size(), 6));  // "allow "
    const std::size_t blank = rule.find(' ');
    p.domain = rule.substr(0, blank);
    rule.remove_prefix(std::min(rule.size(), blank + 1));
    const std::size_t colon = rule.find(':');
    p.type = rule.substr(0, colon);
    rule.remove_prefix(std::min(rule.size(), colon + 1));
    const std::size_t open = rule.find(' ');
    p.objclass = rule.substr(0, open);
    rule.remove_prefix(std::min(rule.size(), open + 1));
    if (rule.size() >= 2)
        p.perms = rule.substr(1, rule.size() - 2);  // inside the braces
    return p;
}

// The names a rule lacks, each named once, in the order they are added.
class Missing {
public:
    void add(std::string entry)
    {
        // A rule whose domain and type are the same absent x_t yields "type x_t" once.
        if (std::find(entries_.begin(), entries_.end(), entry) == entries_.end())
            entries_.push_back(std::move(entry));
    }
    bool empty() const { return entries_.empty(); }
    std::string text() const
    {
        std::string s;
        for (const std::string& e : entries_)
            s += (s.empty() ? "" : ", ") + e;
        return s;
    }

private:
    std::vector<std::string> entries_;
};

std::string str(std::string_view s) { return std::string(s); }

// What the policy lacks of a rule: domain, type, class, then permissions
// (not named when the class itself is missing).
void policy_misses(const policy::Policy& policy, const RuleParts& p, const std::vector<std::string>& perms,
                   Missing& missing)
{
    if (!policy.has_type(p.domain))
        missing.add("type " + str(p.domain));
    if (!policy.has_type(p.type))
        missing.add("type " + str(p.type));
    if (!policy.has_class(p.objclass)) {
        missing.add("class " + str(p.objclass));
        return;
    }
    for (const std::string& perm : perms)
        if (!policy.has_permission(p.objclass, perm))
            missing.add("permission " + str(p.objclass) + ":" + perm);
}

// The "m4 " prefix keeps these entries distinct from the policy ones, so a name can be listed for
// both reasons.
void m4_misses(const M4Words& m4, const RuleParts& p, const std::vector<std::string>& perms, Missing& missing)
{
    for (const std::string_view name : {p.domain, p.type, p.objclass})
        if (m4.contains(name))
            missing.add("m4 " + str(name));
    for (const std::string& perm : perms)
        if (m4.contains(perm))
            missing.add("m4 " + perm);
}

constexpr std::size_t kLongestLine = 4000;

void comment_line(std::string& out, std::string line)
{
    // The limit counts bytes before the mark: a line of 5000 becomes 4000 plus " ...".
    if (line.size() > kLongestLine) {
        line.resize(kLongestLine);
        line += " ...";
    }
    out += line;
    out += '\n';
}

void block(std::string& out, const std::string& header, const std::vector<SetAsideRule>& rules, const List& roles)
{
    // Writing nothing here, not even the blank line, is what keeps set_aside_text empty when
    // nothing was set aside.
    if (rules.empty() && roles.empty())
        return;
    out += '\n';
    comment_line(out, header);
    for (const SetAsideRule& r : rules)
        comment_line(out, "# " + r.rule + ";\t(" + r.missing + ")");
    for (const std::string& role : roles)
        comment_line(out, "# role " + role + ";");
}

}  // namespace

std::string printable_path(std::string_view text)
{
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        // Plain char may be signed; without the cast a byte such as 0xe9 would be negative and
        // index outside kHex. As unsigned it gives "\xe9", and a line feed gives "\x0a".
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7e) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// With a null policy, policy_path and both policy lists stay empty, so the header that names the
// path is not written.
SetAside set_aside(ParseResult& rules, const policy::Policy* policy, const M4Words& m4)
{
    SetAside aside;
    if (policy)
        aside.policy_path = policy->path();
    List kept;
    for (std::string& rule : rules.v2) {
        // p points into rule, so both checks must finish before rule is moved below; perms and
        // missing hold strings of their own.
        const RuleParts p = parts_of(rule);
        const std::vector<std::string> perms = words(p.perms);
        Missing missing;
        if (policy)
            policy_misses(*policy, p, perms, missing);
        // Taken before the m4 check adds its entries: a rule with both kinds of reason goes to
        // policy_rules, with a text such as "type x_t, m4 dnl".
        const bool lacks = !missing.empty();
        m4_misses(m4, p, perms, missing);
        if (missing.empty())
            kept.push_back(std::move(rule));
        else
            (lacks ? aside.policy_rules : aside.m4_rules).push_back({std::move(rule), missing.text()});
    }
    // Replaces the list whose strings were moved from.
    rules.v2 = std::move(kept);

    List roles;
    for (std::string& role : rules.v_role) {
        // The policy is asked first, so a role that fails both tests is listed once, under the
        // policy.
        if (policy && !policy->has_role(role))
            aside.policy_roles.push_back(std::move(role));
        else if (m4.contains(role))
            aside.m4_roles.push_back(std::move(role));
        else
            roles.push_back(std::move(role));
    }
    rules.v_role = std::move(roles);
    return aside;
}

std::string set_aside_text(const SetAside& aside)
{
    std::string out;
    // The path is escaped because a line feed in it would end the comment and put the rest into
    // the module as source.
    block(out,
          "# Set aside: " + printable_path(aside.policy_path) +
              " lacks what these denials name, so no module can allow them.",
          aside.policy_rules, aside.policy_roles);
    block(out,
          "# Set aside: these denials name words that m4 would replace when the module is built, so no module "
          "can allow them.",
          aside.m4_rules, aside.m4_roles);
    return out;
}

}  // namespace generator
