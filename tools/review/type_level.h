// What installing a module adds to the policy, at type level: the
// (source type, target type, class, permission) grants and the type rules
// that the policy rebuilt with the module has and the installed one lacks,
// each counted once, for the first rule that brings it.
#pragma once

#include "tools/review/evidence.h"

#include "policy/access.h"
#include "policy/policy.h"
#include "policy/store.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace review {

// (source, target, class) -> a mask of permissions, in one open-addressing
// table: type-level grants by the million stay small.
class TupleMasks {
public:
    static std::uint64_t key(policy::TypeId s, policy::TypeId t, policy::ClassId c)
    {
        return static_cast<std::uint64_t>(s) << 32 | static_cast<std::uint64_t>(t & 0xffff) << 16 | (c & 0xffff);
    }
    std::uint32_t get(std::uint64_t key) const;
    std::uint32_t& at(std::uint64_t key);  // 0 when new
    std::size_t size() const { return used_; }

private:
    std::size_t slot(std::uint64_t key) const;
    void grow();
    std::vector<std::uint64_t> keys_;  // 0: empty (a source is never 0)
    std::vector<std::uint32_t> values_;
    std::size_t used_ = 0;
};

// What one rule of the module brings.
struct Added {
    std::size_t adds = 0;     // grants it is the first to bring that the policy lacks
    std::size_t beyond = 0;   // of them, those that no denial asked for
    bool lacking = false;     // the policy lacks some grant of it (whichever rule counts it)
    bool already = false;     // it names types and the policy already has all it brings
    policy::TypeSet lacking_targets;  // targets of the grants the policy lacks, when asked for
};

class TypeLevel {
public:
    // The denials' (domain, target, class, permission) decide what is beyond.
    // `store`, when given, holds the rules of attributes that the binary
    // policy keeps only for each of their types ("self" rules, type rules).
    TypeLevel(const policy::Policy& policy, const policy::BooleanStates& states, const std::set<Access>& denied,
              const policy::StoreModules* store = nullptr);

    // A membership of the module ("typeattribute TYPE ATTRIBUTE" in force):
    // every rule of the policy and of the module that names the attribute
    // counts for the type too. False when either name is not one of the
    // policy (a type and an attribute).
    bool add_membership(const std::string& type, const std::string& attribute);

    // One allow rule with several permissions (distinct), counted as rules
    // of one permission each, in order. `target` may be "self"; "*" stands
    // for every type. `want_targets[i]`: fill lacking_targets of result i.
    // Without `counting` (a rule not in force) only what it lacks is told.
    std::vector<Added> allow(const std::string& source, const std::vector<std::string>& source_except,
                             const std::string& target, const std::vector<std::string>& target_except,
                             const std::string& objclass, const std::vector<std::string>& perms,
                             const std::vector<bool>& want_targets, bool counting = true);

    // A membership: the grants that the allow rules of the attribute (as
    // source, and as target) give the type, and its type rules. A rule of
    // the store counts where every type of the attribute has it in force.
    Added membership(const std::string& type, const std::string& attribute);

    // type_transition, type_change, type_member (`name`: the object name of
    // a name transition, quoted or not).
    Added type_rule(policy::TypeRuleKind kind, const std::string& source, const std::vector<std::string>& source_except,
                    const std::string& target, const std::vector<std::string>& target_except,
                    const std::string& objclass, const std::string& result, const std::string& name,
                    bool counting = true);

    const policy::AccessTable& table() const { return *table_; }

private:
    // The types a name stands for with the module's memberships.
    policy::TypeSet types_of(const std::string& name, const std::vector<std::string>& except) const;
    policy::TypeSet effective(policy::TypeId id) const;
    // The store's rules of the attribute `id`, for a new member `type`.
    void count_store_rules(policy::TypeId type, policy::TypeId id, Added& added);
    bool holds_type_rule(policy::TypeRuleKind kind, policy::TypeId s, policy::TypeId t, policy::ClassId c,
                         policy::TypeId result, const std::string& name) const;
    void count_type_rule(policy::TypeRuleKind kind, policy::TypeId s, policy::TypeId t, policy::ClassId c,
                         policy::TypeId result, const std::string& name, Added& row);

    // Where the grants of each permission bit are counted.
    struct Rows {
        std::array<std::size_t, 32> of_bit{};  // the row of each bit
        std::vector<Added> added;
        std::vector<bool> want_targets;        // by row
        bool counting = true;
    };
    // Counts the grants of `perms` on (s, t, c) that the policy lacks.
    void count(policy::TypeId s, policy::TypeId t, policy::ClassId c, policy::Permissions perms, Rows& rows);

    const policy::Policy& policy_;
    std::unique_ptr<policy::AccessTable> table_;
    const policy::StoreModules* store_;
    std::map<policy::TypeId, policy::TypeSet> extra_;  // attribute -> types the module adds to it
    TupleMasks denied_, counted_;
    std::set<std::pair<std::uint64_t, std::string>> counted_rules_;
};

}  // namespace review
