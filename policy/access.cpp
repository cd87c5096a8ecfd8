/*
 * Turns the allow and type rules of a loaded policy into sorted tables and answers access
 * questions from them. The constructor passes the unconditional entries, then the conditional ones
 * in force, through Collect into the same two vectors, and sorts these so that lookups can use
 * binary search. Permission questions also expand the attributes of both types through the policy,
 * and name transitions are searched in its database, so the policy must outlive the table.
 */
#include "policy/access.h"

#include "policy/conditional.h"
#include "policy/impl.h"

#include <sepol/policydb/avtab.h>
#include <sepol/policydb/hashtab.h>

#include <algorithm>
#include <tuple>

namespace policy {

namespace {

std::uint64_t type_key(TypeRuleKind kind, TypeId source, TypeId target, ClassId objclass)
{
    // The kind sits above bit 48, then source, target and class take 16 bits each: source 3,
    // target 5, class 2 give 0x000300050002 below the kind. The masks keep one field from spilling
    // into the next.
    return static_cast<std::uint64_t>(kind) << 48 | static_cast<std::uint64_t>(source & 0xffff) << 32 |
           static_cast<std::uint64_t>(target & 0xffff) << 16 | (objclass & 0xffff);
}

std::optional<TypeRuleKind> kind_of(std::uint16_t specified)
{
    // Tested as bits, not for equality, because an entry of a conditional table can carry
    // AVTAB_ENABLED beside its kind.
    if (specified & AVTAB_TRANSITION)
        return TypeRuleKind::Transition;
    if (specified & AVTAB_CHANGE)
        return TypeRuleKind::Change;
    if (specified & AVTAB_MEMBER)
        return TypeRuleKind::Member;
    return std::nullopt;
}

// What the table takes from one entry of the policy's tables.
struct Collect {
    std::vector<AccessTable::Rule>* rules;
    std::vector<std::tuple<std::uint64_t, TypeId>>* types;

    void take(const avtab_key_t& key, const avtab_datum_t& datum) const
    {
        // The datum is a permission mask for an allow rule but a type value for a type rule.
        // Entries of other kinds, such as audit rules, are dropped.
        if (key.specified & AVTAB_ALLOWED)
            rules->push_back({key.source_type, key.target_type, key.target_class, datum.data});
        else if (const auto kind = kind_of(key.specified))
            types->emplace_back(type_key(*kind, key.source_type, key.target_type, key.target_class), datum.data);
    }
};

// Rules sorted by one end, the class and the other end, each (source,
// target, class) once with its permissions together.
std::vector<AccessTable::Rule> sorted(std::vector<AccessTable::Rule> rules, bool by_source)
{
    const auto key = [by_source](const AccessTable::Rule& r) {
        return by_source ? std::make_tuple(r.source, r.objclass, r.target) : std::make_tuple(r.target, r.objclass, r.source);
    };
    std::sort(rules.begin(), rules.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    // In place: each (source, target, class) once, its permissions together.
    std::size_t kept = 0;
    // Sorting has put equal keys side by side, so comparing with the last kept rule is enough: two
    // rules with one key and perms 1 and 4 become one with 5. kept never passes i, so no unread
    // rule is overwritten.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (kept > 0 && key(rules[kept - 1]) == key(rules[i]))
            rules[kept - 1].perms |= rules[i].perms;
        else
            rules[kept++] = rules[i];
    }
    rules.resize(kept);
    rules.shrink_to_fit();
    return rules;
}

}  // namespace

AccessTable::AccessTable(const Policy& policy, const BooleanStates& states) : policy_(policy)
{
    policydb_t& db = *policy.database();
    const std::vector<Boolean>& booleans = policy.booleans();
    // Booleans beyond the end of the given states take their default; surplus states are ignored.
    for (std::size_t i = 0; i < booleans.size(); ++i)
        states_.push_back(i < states.size() ? states[i] : booleans[i].default_state);

    std::vector<Rule> rules;
    std::vector<std::tuple<std::uint64_t, TypeId>> types;
    Collect collect{&rules, &types};
    avtab_map(
        &db.te_avtab,
        [](avtab_key_t* key, avtab_datum_t* datum, void* arg) {
            // A nonzero return would make avtab_map stop early.
            static_cast<const Collect*>(arg)->take(*key, *datum);
            return 0;
        },
        &collect);
    unreadable_conditionals_ = quorlin_cond_in_force(
        &db, states_.data(), states_.size(),
        [](const avtab_node* node, void* arg) { static_cast<const Collect*>(arg)->take(node->key, node->datum); },
        &collect);

    by_source_ = sorted(std::move(rules), true);
    for (const auto& [key, result] : types)
        type_rules_.push_back({key, result});
    std::sort(type_rules_.begin(), type_rules_.end());
    // One more than the highest type value, since the array is indexed by the value itself.
    run_perms_.assign(policy.type_values() + 1, 0);
}

std::span<const AccessTable::Rule> AccessTable::range(const std::vector<Rule>& rules, TypeId value, bool by_source)
{
    const auto end_of = [by_source](const Rule& r) { return by_source ? r.source : r.target; };
    // Relies on the rules being sorted by the chosen end first; a value without rules gives an
    // empty span.
    const auto from = std::lower_bound(rules.begin(), rules.end(), value,
                                       [&](const Rule& r, TypeId v) { return end_of(r) < v; });
    const auto to = std::upper_bound(from, rules.end(), value, [&](TypeId v, const Rule& r) { return v < end_of(r); });
    return {from, to};
}

std::span<const AccessTable::Rule> AccessTable::rules_from(TypeId source) const
{
    return range(by_source_, source, true);
}

std::span<const AccessTable::Rule> AccessTable::rules_to(TypeId target) const
{
    // Filled once and not changed afterwards, so spans returned earlier stay valid.
    if (by_target_.empty() && !by_source_.empty())
        by_target_ = sorted(by_source_, false);
    return range(by_target_, target, false);
}

Permissions AccessTable::allowed(TypeId source, TypeId target, ClassId objclass) const
{
    // A new source or class starts a new run: only the entries the last run filled are reset, not
    // the whole array.
    if (source != run_source_ || objclass != run_class_) {
        for (TypeId t : run_touched_)
            run_perms_[t] = 0;
        run_touched_.clear();
        run_source_ = source;
        run_class_ = objclass;
        // If the source's attributes 3 and 7 have rules on target 9 with perms 1 and 4,
        // run_perms_[9] becomes 5. The loop over the target's attributes below then joins the
        // entries that apply to it.
        for (TypeId a : policy_.attributes_of(source)) {
            const std::span<const Rule> rules = rules_from(a);
            // Within one source the rules are ordered by class, so those of objclass form one
            // block.
            const auto from = std::lower_bound(rules.begin(), rules.end(), objclass,
                                               [](const Rule& r, ClassId c) { return r.objclass < c; });
            for (auto it = from; it != rules.end() && it->objclass == objclass; ++it) {
                if (it->target >= run_perms_.size())
                    continue;
                if (!run_perms_[it->target])
                    run_touched_.push_back(it->target);
                run_perms_[it->target] |= it->perms;
            }
        }
    }
    Permissions perms = 0;
    for (TypeId b : policy_.attributes_of(target))
        if (b < run_perms_.size())
            perms |= run_perms_[b];
    return perms;
}

std::optional<TypeId> AccessTable::type_rule(TypeRuleKind kind, TypeId source, TypeId target, ClassId objclass) const
{
    const TypeEntry probe{type_key(kind, source, target, objclass), 0};
    const auto it = std::lower_bound(type_rules_.begin(), type_rules_.end(), probe);
    // lower_bound may stop at the next larger key, which is no answer.
    if (it == type_rules_.end() || it->key != probe.key)
        return std::nullopt;
    return it->result;
}

std::optional<TypeId> AccessTable::name_transition(TypeId source, TypeId target, ClassId objclass,
                                                   const std::string& name) const
{
    policydb_t& db = *policy_.database();
    // Source 0 has no bit in the sets searched below, where type n is bit n - 1.
    if (!db.filename_trans || source == 0)
        return std::nullopt;
    std::string copy = name;
    filename_trans_key_t key{target, objclass, copy.data()};
    // The hash key holds target, class and name but no source, so each entry found heads a chain:
    // the first datum whose source set contains the source gives the new type.
    for (auto* d = static_cast<const filename_trans_datum_t*>(
             hashtab_search(db.filename_trans, reinterpret_cast<hashtab_key_t>(&key)));
         d; d = d->next)
        if (ebitmap_get_bit(&d->stypes, source - 1))
            return d->otype;
    return std::nullopt;
}

}  // namespace policy
