// Type rules that cannot stand together in one policy: two rules of the
// same kind, source, target, class and object name with different new types.
// The compiler and the module linker refuse them, so a module whose
// interface calls bring such a pair does not build or install.
#pragma once

#include "tools/catalogue/statements.h"

#include "policy/policy.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

// Which types a name in a rule may stand for: a type itself, an attribute
// its member types, an attribute whose members are unknown any type.
class TypeSets {
public:
    void add_attribute(const std::string& name, std::set<std::string> members);
    void add_unknown_attribute(const std::string& name);
    bool is_attribute(const std::string& name) const;
    // True when the two names can stand for one type.
    bool may_equal(const std::string& a, const std::string& b) const;
    // The types of an attribute with known members, else nothing.
    const std::set<std::string>* members(const std::string& name) const;

private:
    std::map<std::string, std::set<std::string>> members_;
    std::set<std::string> unknown_;
};

// The attributes of a binary policy with their member types.
TypeSets policy_type_sets(const policy::Policy& policy);

// Every type rule of a binary policy (those of conditionals too, in force
// or not, and the name transitions), by name.
std::vector<Transition> policy_type_rules(const policy::Policy& policy);

// The rule with $2, $3 ... replaced by the call's arguments (args[0] is the
// caller and stays $1).
Transition with_arguments(const Transition& rule, const std::vector<std::string>& args);

// True when `a`, written for one caller, and `b`, written for another or the
// same caller ($1 in either stands for that caller, any type), can have the
// same kind, source, target, class and name but different new types.
bool transitions_clash(const Transition& a, const Transition& b, const TypeSets& sets);

// The installed policy's type rules, looked up by kind, class and name.
class TypeRules {
public:
    TypeRules(std::vector<Transition> rules, const TypeSets& sets);
    // True when some rule clashes with `rule` for some caller.
    bool clash(const Transition& rule) const;
    // The rules that a type gets by joining the attribute, with $1 for it:
    // those that every member type of the attribute has (the policy holds
    // attribute rules only expanded to its members). Nothing when the
    // attribute's members are not known.
    std::vector<Transition> attribute_rules(const std::string& attribute) const;

private:
    using Key = std::tuple<std::string, std::string, std::string>;  // kind, class, name
    std::vector<Transition> rules_;
    const TypeSets& sets_;
    std::map<Key, std::vector<std::size_t>> by_group_;
    std::map<std::pair<Key, std::string>, std::vector<std::size_t>> by_target_;
    std::map<std::string, std::vector<std::size_t>> by_source_type_, by_target_type_;
};

// For each interface (its type rules, arguments already in), whether it
// clashes with another interface of the list or with itself called for two
// callers. No member of a clashing group is kept over another.
std::vector<bool> clashing_interfaces(const std::vector<std::vector<Transition>>& rules, const TypeSets& sets);

}  // namespace catalogue
