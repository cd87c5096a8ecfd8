// Rules that no module can allow are set aside before the rule stages:
// those that name what the installed policy lacks, and those that name a
// word m4 would replace when the module is built. They are listed at the
// end of the module instead.
#pragma once

#include "generator/containers.h"
#include "generator/intake/denials.h"
#include "generator/intake/m4_words.h"

#include <string>
#include <string_view>
#include <vector>

namespace policy {
class Policy;
}

namespace generator {

struct SetAsideRule {
    std::string rule;     // the rule text
    std::string missing;  // "type x_t, class c, permission c:p, m4 dnl"
};

struct SetAside {
    std::string policy_path;                 // the policy checked against
    std::vector<SetAsideRule> policy_rules;  // rules that name what it lacks (in v2 order)
    List policy_roles;                       // roles it lacks (in byte order)
    std::vector<SetAsideRule> m4_rules;      // rules that name only m4 words besides
    List m4_roles;

    bool empty() const
    {
        return policy_rules.empty() && policy_roles.empty() && m4_rules.empty() && m4_roles.empty();
    }
};

// Takes out of rules.v2 and rules.v_role every rule and role that names a
// type, class, permission or role that `policy` lacks (no check when it is
// null) or an m4 word. What stays keeps its order.
SetAside set_aside(ParseResult& rules, const policy::Policy* policy, const M4Words& m4);

// The path with every byte below 0x20 or above 0x7e as \xNN (lower-case
// hex): a path may hold anything, and it goes into the module and messages.
std::string printable_path(std::string_view path);

// The blocks that end the module: for each kind of reason that set
// something aside, a blank line, a header and a comment line per rule and
// role. Empty when nothing was set aside.
std::string set_aside_text(const SetAside& aside);

}  // namespace generator
