#include "tools/catalogue/transitions.h"

#include "generator/text.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace catalogue {

namespace {

// One operand of a rule as a function of the caller: a fixed name, the
// caller itself ($1), or a name built from it ($1_tmp_t).
struct Term {
    enum Kind { Fixed, Caller, Built } kind;
    std::string text;
};

Term term(const std::string& text)
{
    if (text == "$1")
        return {Term::Caller, text};
    if (text.find("$1") != std::string::npos)
        return {Term::Built, text};
    return {Term::Fixed, text};
}

// The caller a built name must have to equal `fixed`, if any.
std::optional<std::string> solve(const std::string& built, const std::string& fixed)
{
    const std::size_t at = built.find("$1");
    const std::string prefix = built.substr(0, at), suffix = built.substr(at + 2);
    if (built.find("$1", at + 2) != std::string::npos || fixed.size() <= prefix.size() + suffix.size() ||
        !fixed.starts_with(prefix) || !fixed.ends_with(suffix))
        return std::nullopt;
    return fixed.substr(prefix.size(), fixed.size() - prefix.size() - suffix.size());
}

std::string replace_caller(const std::string& text, const std::string& caller)
{
    std::string out = text;
    for (std::size_t at; (at = out.find("$1")) != std::string::npos;)
        out.replace(at, 2, caller);
    return out;
}

// What equal operands demand of the two callers x (of rule a) and y (of
// rule b). A caller bound to an attribute is one of its types, unknown which.
class Callers {
public:
    explicit Callers(const TypeSets& sets) : sets_(sets) {}

    bool failed() const { return failed_; }

    // Operand a (of x) equal to operand b (of y).
    void equal(const Term& a, const Term& b)
    {
        if (a.kind == Term::Fixed && b.kind == Term::Fixed) {
            failed_ |= !sets_.may_equal(a.text, b.text);
        } else if (a.kind == Term::Fixed || b.kind == Term::Fixed) {
            const Term& fixed = a.kind == Term::Fixed ? a : b;
            const Term& other = a.kind == Term::Fixed ? b : a;
            std::optional<std::string>& var = a.kind == Term::Fixed ? y_ : x_;
            if (other.kind == Term::Caller) {
                bind(var, fixed.text);
            } else if (!sets_.is_attribute(fixed.text)) {
                if (const auto caller = solve(other.text, fixed.text))
                    bind(var, *caller);
                else
                    failed_ = true;
            }
            // A built name against an attribute: possibly equal, no demand.
        } else if (a.text == b.text) {
            same_ = true;  // $1 and $1, or the same name built from both
        }
        // Otherwise a name built from one caller against another form:
        // taken as possibly equal, with no demand on the callers.
    }

    void settle()
    {
        if (!same_)
            return;
        if (x_ && y_) {
            if (!sets_.may_equal(*x_, *y_))
                failed_ = true;
            else if (sets_.is_attribute(*x_))
                x_ = y_;
            else
                y_ = x_;
        } else if (x_) {
            y_ = x_;
        } else if (y_) {
            x_ = y_;
        }
    }

    // True when the new types a (of x) and b (of y) can differ.
    bool can_differ(const Term& a, const Term& b) const
    {
        const auto va = value(a, x_), vb = value(b, y_);
        if (va && vb)
            return *va != *vb;
        // At least one new type follows a caller that is not known: equal
        // for every choice only when both are the same form of one caller.
        return !(same_ && a.text == b.text);
    }

private:
    void bind(std::optional<std::string>& var, const std::string& value)
    {
        if (!var || sets_.is_attribute(*var)) {
            if (var && !sets_.may_equal(*var, value))
                failed_ = true;
            if (!var || !sets_.is_attribute(value))
                var = value;
        } else if (!sets_.may_equal(*var, value)) {
            failed_ = true;
        }
    }

    std::optional<std::string> value(const Term& t, const std::optional<std::string>& caller) const
    {
        if (t.kind == Term::Fixed)
            return t.text;
        if (caller && !sets_.is_attribute(*caller))
            return replace_caller(t.text, *caller);
        return std::nullopt;
    }

    const TypeSets& sets_;
    std::optional<std::string> x_, y_;
    bool same_ = false;
    bool failed_ = false;
};

std::tuple<std::string, std::string, std::string> group_key(const Transition& t)
{
    return {t.kind, t.objclass, t.name};
}

}  // namespace

void TypeSets::add_attribute(const std::string& name, std::set<std::string> members)
{
    members_[name] = std::move(members);
}

void TypeSets::add_unknown_attribute(const std::string& name)
{
    if (!members_.count(name))
        unknown_.insert(name);
}

bool TypeSets::is_attribute(const std::string& name) const
{
    return members_.count(name) || unknown_.count(name);
}

const std::set<std::string>* TypeSets::members(const std::string& name) const
{
    const auto it = members_.find(name);
    return it == members_.end() ? nullptr : &it->second;
}

bool TypeSets::may_equal(const std::string& a, const std::string& b) const
{
    if (a == b || unknown_.count(a) || unknown_.count(b))
        return true;
    const std::set<std::string>* ma = members(a);
    const std::set<std::string>* mb = members(b);
    if (ma && mb)
        return std::any_of(ma->begin(), ma->end(), [&](const std::string& t) { return mb->count(t) > 0; });
    if (ma)
        return ma->count(b) > 0;
    if (mb)
        return mb->count(a) > 0;
    return false;
}

TypeSets policy_type_sets(const policy::Policy& policy)
{
    TypeSets sets;
    for (policy::TypeId a : policy.attributes()) {
        std::set<std::string> members;
        policy.members(a).for_each([&](policy::TypeId t) { members.insert(policy.type_name(t)); });
        sets.add_attribute(policy.type_name(a), std::move(members));
    }
    return sets;
}

std::vector<Transition> policy_type_rules(const policy::Policy& policy)
{
    static const char* const kKinds[] = {"type_transition", "type_change", "type_member"};
    std::vector<Transition> rules;
    for (const policy::TypeRule& r : policy.type_rules())
        rules.push_back(Transition{kKinds[static_cast<int>(r.kind)], policy.type_name(r.source),
                                   policy.type_name(r.target), policy.class_name(r.objclass),
                                   policy.type_name(r.result), r.name});
    return rules;
}

Transition with_arguments(const Transition& rule, const std::vector<std::string>& args)
{
    const auto fill = [&](std::string text) {
        for (std::size_t n = 2; n <= args.size() && n <= 9; ++n) {
            const std::string param = "$" + std::to_string(n);
            for (std::size_t at; (at = text.find(param)) != std::string::npos;)
                text.replace(at, 2, args[n - 1]);
        }
        return text;
    };
    return Transition{rule.kind, fill(rule.source), fill(rule.target), fill(rule.objclass), fill(rule.result),
                      fill(rule.name)};
}

bool transitions_clash(const Transition& a, const Transition& b, const TypeSets& sets)
{
    if (group_key(a) != group_key(b))
        return false;
    Callers callers(sets);
    callers.equal(term(a.source), term(b.source));
    callers.equal(term(a.target), term(b.target));
    callers.settle();
    return !callers.failed() && callers.can_differ(term(a.result), term(b.result));
}

TypeRules::TypeRules(std::vector<Transition> rules, const TypeSets& sets) : rules_(std::move(rules)), sets_(sets)
{
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        by_group_[group_key(rules_[i])].push_back(i);
        by_target_[{group_key(rules_[i]), rules_[i].target}].push_back(i);
        by_source_type_[rules_[i].source].push_back(i);
        by_target_type_[rules_[i].target].push_back(i);
    }
}

std::vector<Transition> TypeRules::attribute_rules(const std::string& attribute) const
{
    std::vector<Transition> out;
    const std::set<std::string>* types = sets_.members(attribute);
    if (!types || types->empty())
        return out;
    // The rules of the first member, the member replaced by $1, kept when
    // every other member has them too; on the source side, then the target side.
    const auto common = [&](const std::map<std::string, std::vector<std::size_t>>& index, bool source) {
        const auto rules_of = [&](const std::string& type) {
            std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> set;
            const auto it = index.find(type);
            if (it != index.end())
                for (std::size_t i : it->second) {
                    const Transition& t = rules_[i];
                    set.emplace(t.kind, source ? t.target : t.source, t.objclass, t.result, t.name);
                }
            return set;
        };
        auto shared = rules_of(*types->begin());
        for (auto it = std::next(types->begin()); it != types->end() && !shared.empty(); ++it) {
            const auto mine = rules_of(*it);
            std::erase_if(shared, [&](const auto& r) { return !mine.count(r); });
        }
        for (const auto& [kind, other, objclass, result, name] : shared)
            out.push_back(source ? Transition{kind, "$1", other, objclass, result, name}
                                 : Transition{kind, other, "$1", objclass, result, name});
    };
    common(by_source_type_, true);
    common(by_target_type_, false);
    return out;
}

bool TypeRules::clash(const Transition& rule) const
{
    const auto clashes = [&](const std::vector<std::size_t>& candidates) {
        return std::any_of(candidates.begin(), candidates.end(),
                           [&](std::size_t i) { return transitions_clash(rule, rules_[i], sets_); });
    };
    const auto key = group_key(rule);
    // A fixed target: only the installed rules on it (or on its types).
    const bool unknown_set = sets_.is_attribute(rule.target) && !sets_.members(rule.target);
    if (term(rule.target).kind == Term::Fixed && !unknown_set) {
        const auto clashes_on = [&](const std::string& target) {
            const auto it = by_target_.find({key, target});
            return it != by_target_.end() && clashes(it->second);
        };
        if (const std::set<std::string>* types = sets_.members(rule.target))
            return std::any_of(types->begin(), types->end(), clashes_on);
        return clashes_on(rule.target);
    }
    const auto it = by_group_.find(key);
    return it != by_group_.end() && clashes(it->second);
}

std::vector<bool> clashing_interfaces(const std::vector<std::vector<Transition>>& rules, const TypeSets& sets)
{
    // Every rule with its interface, grouped by kind, class and name.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<std::pair<std::size_t, const Transition*>>>
        groups;
    for (std::size_t i = 0; i < rules.size(); ++i)
        for (const Transition& t : rules[i])
            groups[group_key(t)].emplace_back(i, &t);

    std::vector<bool> clashing(rules.size(), false);
    for (const auto& [key, members] : groups)
        for (std::size_t m = 0; m < members.size(); ++m)
            for (std::size_t n = m; n < members.size(); ++n)
                if (transitions_clash(*members[m].second, *members[n].second, sets)) {
                    clashing[members[m].first] = true;
                    clashing[members[n].first] = true;
                }
    return clashing;
}

}  // namespace catalogue
