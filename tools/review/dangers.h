// The grants a review flags as dangerous: one table, also printed in
// quorlin-generate(1).
#pragma once

#include "tools/review/policy.h"

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace review {

// One row: a grant is flagged when its class is one of `classes`, its
// permission one of `perms` and its target one of `targets` (or, for an
// attribute, has a member among them); an empty column matches anything.
// Columns hold blank-separated names. A process type transition is matched
// as the permission "transition" on its new type, an attribute membership
// as the permission "typeattribute" on the attribute.
struct Danger {
    const char* category;
    const char* classes;
    const char* perms;
    const char* targets;
    const char* why;
};

std::span<const Danger> dangers();

struct Flag {
    const Danger* danger = nullptr;
    std::vector<std::string> via;  // listed types the target stands for, when it is an attribute
};

// Matches grants against the table, with the attributes of the policy.
class DangerMatcher {
public:
    explicit DangerMatcher(const PolicyFacts& facts);

    // The first row the grant matches, or nothing. `target` is the target as
    // written; `target_types` the types of the policy it stands for (those
    // the grant adds to the policy, where that is known).
    std::optional<Flag> match(std::string_view objclass, std::string_view perm, const std::string& target,
                              const policy::TypeSet& target_types) const;

private:
    struct Row {
        const Danger* danger;
        std::set<std::string> classes, perms, targets;
        policy::TypeSet target_types;
    };
    const PolicyFacts& facts_;
    std::vector<Row> rows_;
};

}  // namespace review
