// What the review knows of the installed policy: the binary policy, read
// through the policy library (types, attributes and their members, classes
// and their permissions, roles, booleans, the access-vector table), and the
// attributes that the modules of its store declare.
#pragma once

#include "policy/policy.h"
#include "policy/store.h"

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace review {

struct PolicyFacts {
    std::shared_ptr<const policy::Policy> policy;  // nothing: no policy could be read
    // A binary policy keeps only the attributes that its rules use; the
    // policy store declares them all (and holds the rules of attributes
    // that the binary keeps only for each of their types). Without the
    // store an attribute the binary lacks may still exist.
    policy::StoreModules store;
    bool store_read = false;

    bool loaded() const { return policy != nullptr; }
    // A type, alias or attribute of the binary policy.
    bool has_type(const std::string& name) const;
    // An attribute of the binary policy or of its store.
    bool is_attribute(const std::string& name) const;
    bool has_class(const std::string& name) const;
    // A permission of the class (its own or its common's).
    bool has_permission(const std::string& objclass, const std::string& perm) const;
    bool has_role(const std::string& name) const;
    bool has_boolean(const std::string& name) const;
    // The types a name stands for in the binary policy: an attribute's
    // members, a type itself (an alias its type); none for a name the policy
    // lacks, or without a policy.
    policy::TypeSet types_of(const std::string& name) const;
    // The value of a type, alias or attribute, 0 when there is none.
    policy::TypeId id_of(const std::string& name) const;
};

// Allow rules in force that name an attribute itself as source or target,
// and the constraints that name it.
struct AttributeRules {
    std::size_t as_source = 0;
    std::size_t as_target = 0;
    std::size_t constraints = 0;  // constraints that name it (identity and role changes, MLS)
};

// Boolean states: the running kernel's where SELinux is enabled (SELINUXFS
// holds "enforce"), else the policy's defaults.
struct BooleanStates {
    bool current = false;  // from the running kernel
    std::map<std::string, bool> states;
    // The state of a boolean; false with *known = false when neither the
    // kernel nor the policy has it.
    bool state(const std::string& name, bool* known = nullptr) const;
    // The states of the policy's booleans, by value, for its access table.
    policy::BooleanStates of(const policy::Policy& policy) const;
};
BooleanStates read_boolean_states(const PolicyFacts& facts, const std::string& selinuxfs = "/sys/fs/selinux");

}  // namespace review
