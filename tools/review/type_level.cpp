/*
 * Counts what a module's rules add to a policy by expanding names to type ids and comparing each
 * (source, target, class) triple with the policy's access table. Rules and memberships meet in
 * count() for permissions and in count_type_rule() for type rules. Both remember what has been
 * counted, so the order of calls decides which rule gets a grant shared by several. Memberships
 * have to be recorded with add_membership() before the rules that should see them, since
 * attributes are expanded at the time of each call.
 */
#include "tools/review/type_level.h"

#include <bit>
#include <optional>

namespace review {

namespace {

// slot() uses only the low bits of the result, and in a raw key those hold the class. Without
// mixing, all triples of one class would start probing at the same place.
std::size_t mix(std::uint64_t key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdull;
    key ^= key >> 33;
    return static_cast<std::size_t>(key);
}

// Calls fn with the number of each set bit, lowest first: mask & (mask - 1) clears the lowest one,
// so 0b1010 gives 1, then 3.
template <class Fn>
void for_each_bit(std::uint32_t mask, Fn fn)
{
    for (; mask; mask &= mask - 1)
        fn(static_cast<unsigned>(std::countr_zero(mask)));
}

}  // namespace

// Linear probing: returns the place of the key, or the free place where it belongs. The table must
// not be empty, its size must be a power of two for the mask to work, and a free place must exist
// or the search for a new key would not end.
std::size_t TupleMasks::slot(std::uint64_t key) const
{
    const std::size_t mask = keys_.size() - 1;
    std::size_t i = mix(key) & mask;
    while (keys_[i] != 0 && keys_[i] != key)
        i = (i + 1) & mask;
    return i;
}

std::uint32_t TupleMasks::get(std::uint64_t key) const
{
    if (keys_.empty())
        return 0;
    const std::size_t i = slot(key);
    return keys_[i] == key ? values_[i] : 0;
}

std::uint32_t& TupleMasks::at(std::uint64_t key)
{
    // Growing comes before the search because it moves every entry. It keeps a quarter of the
    // places free: with 1024 places, a call that finds 768 in use doubles the table. The reference
    // returned is good only until a later at() on the same table grows it.
    if ((used_ + 1) * 4 > keys_.size() * 3)
        grow();
    const std::size_t i = slot(key);
    if (keys_[i] == 0) {
        keys_[i] = key;
        ++used_;
    }
    return values_[i];
}

void TupleMasks::grow()
{
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::uint32_t> values = std::move(values_);
    keys_.assign(keys.empty() ? 1024 : keys.size() * 2, 0);
    values_.assign(keys_.size(), 0);
    // Places depend on the table size, so each key is searched for again in the new table. used_
    // stays as it is, since the same keys go back in.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i]) {
            const std::size_t j = slot(keys[i]);
            keys_[j] = keys[i];
            values_[j] = values[i];
        }
}

TypeLevel::TypeLevel(const policy::Policy& policy, const policy::BooleanStates& states, const std::set<Access>& denied,
                     const policy::StoreModules* store)
    : policy_(policy), table_(policy.access(states)), store_(store)
{
    // A denial with a name the policy does not know is left out. The others are merged into one
    // mask per triple, which count() reads to tell what is beyond.
    for (const auto& [domain, target, objclass, perm] : denied) {
        const auto s = policy.type_id(domain), t = policy.type_id(target);
        const auto c = policy.class_id(objclass);
        if (!s || !t || !c)
            continue;
        if (const auto bit = policy.permission(*c, perm))
            denied_.at(TupleMasks::key(*s, *t, *c)) |= *bit;
    }
}

bool TypeLevel::add_membership(const std::string& type, const std::string& attribute)
{
    const auto t = policy_.type_id(type), a = policy_.type_id(attribute);
    if (!t || !a || policy_.is_attribute(*t) || !policy_.is_attribute(*a))
        return false;
    // Only extra_ changes, not the policy, so membership() can still tell a new member from an
    // installed one.
    extra_[*a].insert(*t);
    return true;
}

policy::TypeSet TypeLevel::effective(policy::TypeId id) const
{
    policy::TypeSet types = policy_.members(id);
    if (const auto it = extra_.find(id); it != extra_.end())
        types.unite(it->second);
    return types;
}

// An unknown name gives an empty set, so its rule counts nothing. Exceptions are expanded with the
// module's memberships too: a type that the module adds to an excluded attribute is excluded.
policy::TypeSet TypeLevel::types_of(const std::string& name, const std::vector<std::string>& except) const
{
    policy::TypeSet types(policy_.type_values());
    if (name == "*") {
        for (policy::TypeId t : policy_.types())
            types.insert(t);
    } else if (const auto id = policy_.type_id(name)) {
        types = effective(*id);
    }
    for (const std::string& e : except)
        if (const auto id = policy_.type_id(e))
            types.subtract(effective(*id));
    return types;
}

void TypeLevel::count(policy::TypeId s, policy::TypeId t, policy::ClassId c, policy::Permissions perms, Rows& rows)
{
    const policy::Permissions lacking = perms & ~table_->allowed(s, t, c);
    if (!lacking)
        return;
    // Marked before the check for earlier counting, so a rule that repeats another still shows
    // that the policy lacks its grants.
    for_each_bit(lacking, [&](unsigned bit) {
        const std::size_t row = rows.of_bit[bit];
        rows.added[row].lacking = true;
        if (rows.want_targets[row])
            rows.added[row].lacking_targets.insert(t);
    });
    // A rule not in force leaves counted_ alone, so a later rule in force still gets these grants.
    if (!rows.counting)
        return;
    const std::uint64_t key = TupleMasks::key(s, t, c);
    std::uint32_t& done = counted_.at(key);
    // With lacking 0b0110 and done 0b0010, only 0b0100 is fresh: adds goes up by one, and beyond
    // too unless the denied mask has that bit.
    const policy::Permissions fresh = lacking & ~done;
    done |= lacking;
    const std::uint32_t denied = denied_.get(key);
    for_each_bit(fresh, [&](unsigned bit) {
        Added& row = rows.added[rows.of_bit[bit]];
        ++row.adds;
        if (!(denied >> bit & 1u))
            ++row.beyond;
    });
}

std::vector<Added> TypeLevel::allow(const std::string& source, const std::vector<std::string>& source_except,
                                    const std::string& target, const std::vector<std::string>& target_except,
                                    const std::string& objclass, const std::vector<std::string>& perms,
                                    const std::vector<bool>& want_targets, bool counting)
{
    Rows rows;
    rows.counting = counting;
    rows.added.resize(perms.size());
    rows.want_targets.assign(perms.size(), false);
    const auto c = policy_.class_id(objclass);
    if (!c)
        return std::move(rows.added);
    policy::Permissions mask = 0;
    for (std::size_t i = 0; i < perms.size(); ++i) {
        const auto bit = policy_.permission(*c, perms[i]);
        // An unknown or repeated permission keeps its empty row, so result i still belongs to
        // perms[i].
        if (!bit || (mask & *bit))
            continue;
        mask |= *bit;
        rows.of_bit[static_cast<std::size_t>(std::countr_zero(*bit))] = i;
        rows.want_targets[i] = i < want_targets.size() && want_targets[i];
    }
    if (!mask)
        return std::move(rows.added);
    const policy::TypeSet sources = types_of(source, source_except);
    const bool self = target == "self";
    const policy::TypeSet targets = self ? policy::TypeSet() : types_of(target, target_except);
    sources.for_each([&](policy::TypeId s) {
        if (self)
            count(s, s, *c, mask, rows);
        else
            targets.for_each([&](policy::TypeId t) { count(s, t, *c, mask, rows); });
    });
    return std::move(rows.added);
}

Added TypeLevel::membership(const std::string& type, const std::string& attribute)
{
    Rows rows;
    rows.added.resize(1);
    rows.want_targets.assign(1, false);
    const auto m = policy_.type_id(type), a = policy_.type_id(attribute);
    if (!m || !a || policy_.is_attribute(*m) || !policy_.is_attribute(*a))
        return rows.added[0];
    // Asks the policy's own members and not effective(), which would also hold a membership just
    // recorded by add_membership().
    if (policy_.members(*a).contains(*m)) {
        rows.added[0].already = true;
        return rows.added[0];
    }
    // All permissions go to row 0, as of_bit starts zeroed. The other side is expanded with
    // effective(), so types the module adds there count as well.
    for (const policy::AccessTable::Rule& r : table_->rules_from(*a))
        effective(r.target).for_each([&](policy::TypeId t) { count(*m, t, r.objclass, r.perms, rows); });
    for (const policy::AccessTable::Rule& r : table_->rules_to(*a))
        effective(r.source).for_each([&](policy::TypeId s) { count(s, *m, r.objclass, r.perms, rows); });
    count_store_rules(*m, *a, rows.added[0]);
    return rows.added[0];
}

namespace {

std::optional<policy::TypeRuleKind> cil_kind(const std::string& keyword)
{
    if (keyword == "typetransition")
        return policy::TypeRuleKind::Transition;
    if (keyword == "typechange")
        return policy::TypeRuleKind::Change;
    if (keyword == "typemember")
        return policy::TypeRuleKind::Member;
    return std::nullopt;
}

}  // namespace

// A rule that gives another result for the same triple counts as not held.
bool TypeLevel::holds_type_rule(policy::TypeRuleKind kind, policy::TypeId s, policy::TypeId t, policy::ClassId c,
                                policy::TypeId result, const std::string& name) const
{
    const auto held = name.empty() ? table_->type_rule(kind, s, t, c) : table_->name_transition(s, t, c, name);
    return held == result;
}

void TypeLevel::count_type_rule(policy::TypeRuleKind kind, policy::TypeId s, policy::TypeId t, policy::ClassId c,
                                policy::TypeId result, const std::string& name, Added& row)
{
    if (holds_type_rule(kind, s, t, c, result, name))
        return;
    row.lacking = true;
    // The kind goes above the source id, so a transition and a change on one triple count
    // separately. The result is not in the key: the same kind, triple and name count once whatever
    // the result.
    const std::uint64_t key = static_cast<std::uint64_t>(kind) << 48 | TupleMasks::key(s, t, c);
    if (counted_rules_.emplace(key, name).second) {
        ++row.adds;
        ++row.beyond;  // no denial asks for a type rule
    }
}

void TypeLevel::count_store_rules(policy::TypeId type, policy::TypeId id, Added& added)
{
    if (!store_)
        return;
    const std::string attribute = policy_.type_name(id);
    const policy::TypeSet& members = policy_.members(id);
    if (members.empty())
        return;  // nothing tells whether the store's rules are in force
    Rows rows;
    rows.added.resize(1);
    rows.want_targets.assign(1, false);
    // "allow ATTRIBUTE self": in force where every member has it.
    for (const policy::StoreModules::SelfRule& r : store_->self_rules) {
        if (r.source != attribute)
            continue;
        const auto c = policy_.class_id(r.objclass);
        if (!c)
            continue;
        policy::Permissions perms = 0;
        for (const std::string& p : r.perms)
            perms |= policy_.permission(*c, p).value_or(0);
        // Keeps only what all installed members have on themselves: a rule for 0b0110 with one
        // member allowed just 0b0010 counts as 0b0010.
        members.for_each([&](policy::TypeId t) { perms &= table_->allowed(t, t, *c); });
        if (perms)
            count(type, type, *c, perms, rows);
    }
    added.adds += rows.added[0].adds;
    added.beyond += rows.added[0].beyond;
    added.lacking = added.lacking || rows.added[0].lacking;
    // Type rules with the attribute as source or target.
    for (const policy::StoreModules::TypeRule& r : store_->type_rules) {
        const auto kind = cil_kind(r.keyword);
        const auto s = policy_.type_id(r.source), t = policy_.type_id(r.target), result = policy_.type_id(r.result);
        const auto c = policy_.class_id(r.objclass);
        if (!kind || !s || !t || !result || !c || (*s != id && *t != id))
            continue;
        // One pair of installed members without this result is enough to pass the rule over.
        bool held = true;
        policy_.members(*s).for_each([&](policy::TypeId a) {
            policy_.members(*t).for_each([&](policy::TypeId b) { held = held && holds_type_rule(*kind, a, b, *c, *result, r.name); });
        });
        if (!held)
            continue;
        if (*s == id)
            effective(*t).for_each([&](policy::TypeId b) { count_type_rule(*kind, type, b, *c, *result, r.name, added); });
        // With the attribute on both sides, the pair (type, type) can come up in both passes;
        // counted_rules_ keeps it from being added twice.
        if (*t == id)
            effective(*s).for_each([&](policy::TypeId a) { count_type_rule(*kind, a, type, *c, *result, r.name, added); });
    }
}

Added TypeLevel::type_rule(policy::TypeRuleKind kind, const std::string& source,
                           const std::vector<std::string>& source_except, const std::string& target,
                           const std::vector<std::string>& target_except, const std::string& objclass,
                           const std::string& result, const std::string& name, bool counting)
{
    Added row;
    const auto c = policy_.class_id(objclass);
    const auto r = policy_.type_id(result);
    if (!c || !r)
        return row;
    std::string object = name;
    if (object.size() >= 2 && object.front() == '"' && object.back() == '"')
        object = object.substr(1, object.size() - 2);
    if (kind != policy::TypeRuleKind::Transition)
        object.clear();
    const policy::TypeSet sources = types_of(source, source_except);
    // For "self" the targets are the sources again, and the loop below keeps only the pairs of a
    // type with itself.
    const policy::TypeSet targets = target == "self" ? sources : types_of(target, target_except);
    bool any = false;
    sources.for_each([&](policy::TypeId s) {
        targets.for_each([&](policy::TypeId t) {
            if (target == "self" && t != s)
                return;
            any = true;
            if (!counting)
                row.lacking = row.lacking || !holds_type_rule(kind, s, t, *c, *r, object);
            else
                count_type_rule(kind, s, t, *c, *r, object, row);
        });
    });
    // A rule whose names expand to no pair is neither lacking nor already there, hence the check
    // of any.
    row.already = any && !row.lacking;
    return row;
}

}  // namespace review
