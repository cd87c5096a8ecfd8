// The access-vector table of a policy at given boolean states: what the
// policy allows, as the kernel computes it (every attribute of the source
// and of the target expanded, conditional rules only where their condition
// holds), and the allow rules and type rules as the table holds them.
#pragma once

#include "policy/policy.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace policy {

class AccessTable {
public:
    // An allow rule as the table holds it: one source and one target (a
    // type or an attribute), one class.
    struct Rule {
        TypeId source = 0, target = 0;
        ClassId objclass = 0;
        Permissions perms = 0;
    };

    // The permissions that the policy allows `source` on `target` in
    // `objclass` (two types). Asked in runs of the same source and class,
    // the answer takes a few lookups each: the rules of the source's
    // attributes for the class are gathered once per run. Not for use by
    // two threads at once.
    Permissions allowed(TypeId source, TypeId target, ClassId objclass) const;

    // The allow rules that name `source` (as written: the type or attribute
    // itself) as their source, by class and target; those that name
    // `target` as their target, by class and source.
    std::span<const Rule> rules_from(TypeId source) const;
    std::span<const Rule> rules_to(TypeId target) const;
    std::size_t rule_count() const { return by_source_.size(); }
    // (rules_to sorts a copy of the table the first time it is asked.)

    // The new type of the type rule of that kind for two types and a class,
    // if the policy has one in force; of the name transition with the
    // object name `name`.
    std::optional<TypeId> type_rule(TypeRuleKind kind, TypeId source, TypeId target, ClassId objclass) const;
    std::optional<TypeId> name_transition(TypeId source, TypeId target, ClassId objclass,
                                          const std::string& name) const;

    // Conditionals whose expression libsepol's reader accepted but which
    // cannot be evaluated: their rules are in force nowhere.
    std::size_t unreadable_conditionals() const { return unreadable_conditionals_; }

private:
    friend class Policy;
    AccessTable(const Policy& policy, const BooleanStates& states);

    // The rules of `rules` (sorted by `key`) whose key is `value`.
    static std::span<const Rule> range(const std::vector<Rule>& rules, TypeId value, bool by_source);

    const Policy& policy_;
    std::vector<Rule> by_source_;          // sorted by source, class, target
    mutable std::vector<Rule> by_target_;  // sorted by target, class, source; made on first use
    struct TypeEntry {
        std::uint64_t key;  // kind, source, target, class
        TypeId result;
        bool operator<(const TypeEntry& other) const { return key < other.key; }
    };
    std::vector<TypeEntry> type_rules_;  // sorted by key
    std::vector<unsigned char> states_;
    std::size_t unreadable_conditionals_ = 0;

    // allowed(): the permissions of the current source and class, by target value.
    mutable TypeId run_source_ = 0;
    mutable ClassId run_class_ = 0;
    mutable std::vector<Permissions> run_perms_;
    mutable std::vector<TypeId> run_touched_;
};

}  // namespace policy
