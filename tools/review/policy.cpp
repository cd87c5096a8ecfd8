/*
 * Answers name lookups against the installed policy and works out boolean states. Lookups give
 * false, 0 or an empty set when no policy is loaded, so callers need no check of their own.
 * Boolean states start from the policy's defaults and are then overwritten by what the kernel's
 * SELinux file system holds.
 */
#include "tools/review/policy.h"

#include "generator/files.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace review {

bool PolicyFacts::has_type(const std::string& name) const { return policy && policy->has_type(name); }

bool PolicyFacts::is_attribute(const std::string& name) const
{
    if (store.attributes.count(name))
        return true;
    // id_of gives 0 without a policy, so a nonzero id also shows that the pointer may be followed.
    const policy::TypeId id = id_of(name);
    return id && policy->is_attribute(id);
}

bool PolicyFacts::has_class(const std::string& name) const { return policy && policy->has_class(name); }

bool PolicyFacts::has_permission(const std::string& objclass, const std::string& perm) const
{
    return policy && policy->has_permission(objclass, perm);
}

bool PolicyFacts::has_role(const std::string& name) const { return policy && policy->has_role(name); }

bool PolicyFacts::has_boolean(const std::string& name) const
{
    return policy && policy->boolean_index(name).has_value();
}

policy::TypeId PolicyFacts::id_of(const std::string& name) const
{
    if (!policy)
        return 0;
    return policy->type_id(name).value_or(0);
}

policy::TypeSet PolicyFacts::types_of(const std::string& name) const
{
    const policy::TypeId id = id_of(name);
    return id ? policy->members(id) : policy::TypeSet();
}

bool BooleanStates::state(const std::string& name, bool* known) const
{
    const auto it = states.find(name);
    if (known)
        *known = it != states.end();
    return it != states.end() && it->second;
}

policy::BooleanStates BooleanStates::of(const policy::Policy& policy) const
{
    policy::BooleanStates out;
    for (const policy::Boolean& b : policy.booleans()) {
        bool known = false;
        const bool on = state(b.name, &known);
        // One entry per boolean in the policy's own order; a name the map lacks takes its default.
        out.push_back(known ? on : b.default_state);
    }
    return out;
}

BooleanStates read_boolean_states(const PolicyFacts& facts, const std::string& selinuxfs)
{
    BooleanStates result;
    if (facts.policy)
        for (const policy::Boolean& b : facts.policy->booleans())
            result.states[b.name] = b.default_state;
    std::error_code ec;
    if (!fs::exists(fs::path(selinuxfs) / "enforce", ec))
        return result;
    result.current = true;
    // With ec a failed open or step ends the loop instead of throwing, and the states read so far
    // stay.
    for (fs::directory_iterator it(fs::path(selinuxfs) / "booleans", ec), end; !ec && it != end; it.increment(ec)) {
        // "1 1": the current state, then the pending one.
        const std::string value = generator::read_whole_file(it->path().string()).value_or("");
        // "0 1" counts as off, since the pending state is ignored; an empty or unreadable file
        // leaves the default.
        if (!value.empty())
            result.states[it->path().filename().string()] = value[0] == '1';
    }
    return result;
}

}  // namespace review
