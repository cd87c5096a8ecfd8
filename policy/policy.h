// A binary SELinux policy (policy.N), read through libsepol: the names it
// holds (types with their aliases, attributes with their members, classes
// with their permissions, roles, booleans), its access-vector table, its
// type rules and its constraints.
//
// Everything is kept as libsepol keeps it: type, class and boolean values,
// bitmaps of types and masks of permissions. What is built on top of the
// policy database (name tables, member sets, the access-vector index) is
// built on first use. A Policy may be shared between threads for reading
// only; the AccessTable it hands out belongs to one thread.
#pragma once

#include "policy/type_set.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct policydb;  // libsepol's policydb_t

namespace policy {

using ClassId = std::uint32_t;      // a libsepol class value: 1 .. class_count()
using Permissions = std::uint32_t;  // a mask of a class's permissions: bit (value - 1)
// One state per boolean, index value - 1 (see Policy::booleans()).
using BooleanStates = std::vector<bool>;

class AccessTable;

struct Boolean {
    std::string name;
    bool default_state = false;
};

enum class TypeRuleKind { Transition, Change, Member };

// A type rule of the policy: type_transition, type_change or type_member
// (the policy holds them for types only), or a name transition (`name` not
// empty, always a type_transition).
struct TypeRule {
    TypeRuleKind kind = TypeRuleKind::Transition;
    TypeId source = 0, target = 0;
    ClassId objclass = 0;
    TypeId result = 0;
    std::string name;
    bool conditional = false;  // in a boolean conditional (either part)
};

class Policy {
public:
    // Reads the binary policy at `path` (a regular file, or a link to one;
    // never waits on a FIFO). Nothing, with the reason, when it cannot.
    static std::unique_ptr<Policy> read(const std::string& path, std::string& error);

    ~Policy();
    Policy(const Policy&) = delete;
    Policy& operator=(const Policy&) = delete;

    const std::string& path() const;

    // A type, a type alias or an attribute of the policy.
    bool has_type(std::string_view name) const;
    bool has_class(std::string_view name) const;
    // A permission of the class: its own or its common's. False when the
    // class is missing.
    bool has_permission(std::string_view objclass, std::string_view perm) const;
    bool has_role(std::string_view name) const;

    // ---- types and attributes
    // The highest type value: types and attributes are numbered 1 .. this.
    std::size_t type_values() const;
    // The value of a type (an alias gives its type's) or an attribute.
    std::optional<TypeId> type_id(std::string_view name) const;
    // The primary name of a type, or the name of an attribute; "" for a
    // value the policy does not use.
    const char* type_name(TypeId id) const;
    bool is_attribute(TypeId id) const;
    // Every type (not attribute), by value.
    const std::vector<TypeId>& types() const;
    // Every attribute, by value.
    const std::vector<TypeId>& attributes() const;
    // The aliases of a type, in byte order.
    std::vector<std::string> aliases(TypeId type) const;
    // The member types of an attribute; for a type, the type itself.
    const TypeSet& members(TypeId id) const;
    // The attributes of a type and the type itself (the kernel's
    // type_attr_map), in increasing order.
    const std::vector<TypeId>& attributes_of(TypeId type) const;

    // ---- classes and permissions
    std::size_t class_count() const;
    std::optional<ClassId> class_id(std::string_view name) const;
    const char* class_name(ClassId id) const;
    // The mask of one permission of the class (its own or its common's).
    std::optional<Permissions> permission(ClassId objclass, std::string_view perm) const;
    // The name of permission bit `bit` (0 .. 31) of the class, "" when none.
    const std::string& permission_name(ClassId objclass, unsigned bit) const;
    // The names of the permissions of a mask, in byte order.
    std::vector<std::string> permission_names(ClassId objclass, Permissions perms) const;
    // Every permission of the class, own and common, in byte order.
    std::vector<std::string> permissions(ClassId objclass) const;

    // ---- roles and booleans
    // Every role, in byte order.
    std::vector<std::string> roles() const;
    // Every boolean, index value - 1, with its default state.
    const std::vector<Boolean>& booleans() const;
    std::optional<std::size_t> boolean_index(std::string_view name) const;
    BooleanStates default_booleans() const;

    // ---- rules
    // The access-vector table with the conditional rules in force at
    // `states` (shorter than booleans(): the rest at their defaults).
    std::unique_ptr<AccessTable> access(const BooleanStates& states) const;
    // Every type rule: those of the type enforcement table, of every
    // conditional (in force or not), and the name transitions.
    std::vector<TypeRule> type_rules() const;
    // The constraints (constrain and mlsconstrain, counted per class) whose
    // expression names the type or attribute.
    std::size_t constraints_naming(TypeId id) const;

    // The policy database itself, for what libsepol computes on it (access
    // decisions with their reasons). Owned by the Policy.
    struct policydb* database() const;

    struct Impl;

private:
    explicit Policy(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace policy
