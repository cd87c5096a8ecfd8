// Builds the interface catalogue: how it is built and why its lines have the
// shape they have is told in docs/catalogue.md.
#include "tools/catalogue/builder.h"

#include "tools/catalogue/m4.h"
#include "tools/catalogue/transitions.h"

#include "generator/catalogue/calls.h"
#include "generator/catalogue/readers.h"
#include "generator/chars.h"
#include "generator/containers.h"
#include "generator/files.h"
#include "generator/intake/frame.h"
#include "generator/module/select.h"
#include "policy/policy.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace catalogue {

namespace {

constexpr std::size_t kMaxLine = 8460;           // longest catalogue line the generator reads whole
constexpr const char* kProbeDomain = "quorlinprobe_t";  // a domain no policy has

// Parameters a call must pass: the documented ones, unless the body uses a
// higher parameter than any documented one (then the documentation is short).
int required_arguments(const InterfaceSource& def)
{
    if (def.documented_params < 0 || def.highest_param > def.documented_total)
        return def.highest_param;
    return def.documented_params;
}

// What the generator's selection stage takes from `lines` when matching has
// found the interface `name` and nothing else.
generator::SelectResult select_for(const std::vector<std::string>& lines, const std::string& name)
{
    generator::MatchResult found;
    found.v_interface_raw = {name};
    return generator::select_interfaces(lines, found);
}

}  // namespace

bool generator_reads_back(const std::string& line, const std::string& name, const Rule& rule)
{
    if (generator::read_interface_name(line) != name)
        return false;
    if (generator::is_lower_name(rule.target) && !generator::KeyTest(rule.target + ":" + rule.objclass)(line))
        return false;

    const auto clause = generator::read_permission_clause(line);
    if (!clause || clause->class_key != rule.objclass + " " || clause->tokens.size() != rule.perms.size())
        return false;
    for (std::size_t i = 0; i < rule.perms.size(); ++i)
        if (clause->tokens[i] != " " + rule.perms[i])
            return false;

    const generator::SelectResult selection = select_for({line}, name);
    if (selection.v_engine_selected.size() != 1)
        return false;
    for (const std::string& type : selection.v_matched_tmp_domain)
        if (type != rule.target)
            return false;
    for (const auto& [objclass, perm] : selection.pattern_not_matched_access_vector)
        if (objclass != rule.objclass || std::find(rule.perms.begin(), rule.perms.end(), perm) == rule.perms.end())
            return false;
    return true;
}

std::vector<std::string> generator_call_arguments(const std::string& name, std::vector<std::string>& made_up)
{
    const generator::CallResult built = generator::build_call(name, kProbeDomain);
    const std::string& call = built.domain_interface_echo;
    made_up = built.v_dollar_2_domain;
    std::vector<std::string> args;
    const std::size_t open = call.find('(');
    if (open == std::string::npos || call.back() != ')')
        return args;
    std::string arg;
    for (std::size_t i = open + 1; i + 1 < call.size(); ++i) {
        if (call[i] == ',') {
            args.push_back(std::move(arg));
            arg.clear();
        } else {
            arg += call[i];
        }
    }
    args.push_back(std::move(arg));
    return args;
}

bool arguments_fit(const std::vector<std::string>& args, const std::vector<std::string>& made_up,
                   const Analysis& analysis)
{
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto it = analysis.param_uses.find(static_cast<int>(i) + 1);
        if (it == analysis.param_uses.end())
            continue;  // not used: harmless
        const bool is_type = std::find(made_up.begin(), made_up.end(), args[i]) != made_up.end();
        if (it->second != (is_type ? kUsedAsType : kUsedAsClass))
            return false;
    }
    return true;
}

namespace {

// (class, permission) pairs that the generator's selection stage takes from
// the lines, as it hands them to the module writer.
std::vector<std::pair<std::string, std::string>> harvest(const std::vector<std::string>& lines,
                                                         const std::string& name,
                                                         std::vector<std::string>* types = nullptr)
{
    const generator::SelectResult selection = select_for(lines, name);
    if (types)
        *types = selection.v_matched_tmp_domain;
    return {selection.pattern_not_matched_access_vector.begin(), selection.pattern_not_matched_access_vector.end()};
}

bool harvested(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& objclass,
               const std::string& perm)
{
    return std::find(pairs.begin(), pairs.end(), std::make_pair(objclass, perm)) != pairs.end();
}

// True when the selection stage takes from the requirement line exactly
// the class and permissions it states, and no type.
bool requirement_reads_back(const std::string& line, const std::string& name, const ClassUse& use)
{
    if (generator::read_interface_name(line) != name)
        return false;
    std::vector<std::string> types;
    const auto pairs = harvest({line}, name, &types);
    if (!types.empty() || pairs.size() != use.perms.size())
        return false;
    return std::all_of(use.perms.begin(), use.perms.end(),
                       [&](const std::string& p) { return harvested(pairs, use.objclass, p); });
}

}  // namespace

namespace {

// The rules granted to the caller, merged per target and class in the order
// met; the others are counted in `report`.
std::vector<Rule> caller_rules(const std::vector<Rule>& rules, const std::set<std::string>* policy_names,
                               BuildReport& report)
{
    std::vector<Rule> merged;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (const Rule& rule : rules) {
        if (rule.subject != "$1") {
            ++report.rules_for_others;
            continue;
        }
        if (policy_names && generator::is_lower_name(rule.target) && rule.target.ends_with("_t") &&
            !policy_names->count(rule.target)) {
            ++report.rules_absent_type;
            continue;
        }
        const auto [it, fresh] = index.try_emplace({rule.target, rule.objclass}, merged.size());
        if (fresh) {
            merged.push_back(rule);
            continue;
        }
        std::vector<std::string>& perms = merged[it->second].perms;
        for (const std::string& p : rule.perms)
            if (std::find(perms.begin(), perms.end(), p) == perms.end())
                perms.push_back(p);
    }
    return merged;
}

// Requirement lines: the classes and permissions that the call brings into
// a module (rules of called interfaces, optional blocks, rules for other
// subjects, dontaudit ...) and that the selection stage does not already
// take from the rule lines. The generated module must declare them in its
// require block, or it does not build. Appended to `lines`.
void add_requirement_lines(const std::string& prefix, const std::string& name, const std::vector<ClassUse>& uses,
                           std::vector<std::string>& lines, BuildReport& report)
{
    const auto taken = harvest(lines, name);
    for (const ClassUse& use : uses) {
        ClassUse braced{use.objclass, {}};
        std::vector<std::string> single;
        for (const std::string& p : use.perms) {
            if (harvested(taken, use.objclass, p))
                continue;
            // A braced permission that looks like a type (execute_no_trans,
            // sys_tty_config) is passed over by the selection stage; alone
            // and unbraced it is taken.
            const std::string trial = prefix + "class :" + use.objclass + " { " + p + " };,";
            if (requirement_reads_back(trial, name, ClassUse{use.objclass, {p}}))
                braced.perms.push_back(p);
            else
                single.push_back(p);
        }
        if (!braced.perms.empty()) {
            std::string line = prefix + "class :" + use.objclass + " {";
            for (const std::string& p : braced.perms)
                line += " " + p;
            line += " };,";
            if (line.size() <= kMaxLine && requirement_reads_back(line, name, braced)) {
                lines.push_back(std::move(line));
                ++report.requirement_lines;
            } else
                ++report.requirements_misread;
        }
        for (const std::string& p : single) {
            std::string line = prefix + "class :" + use.objclass + " " + p + ";,";
            if (requirement_reads_back(line, name, ClassUse{use.objclass, {p}})) {
                lines.push_back(std::move(line));
                ++report.requirement_lines;
            } else
                ++report.requirements_misread;
        }
    }
}

}  // namespace

std::vector<std::string> catalogue_lines(const InterfaceSource& def, const std::vector<Rule>& rules,
                                         const std::vector<ClassUse>& uses, BuildReport& report,
                                         const std::set<std::string>* policy_names)
{
    const std::string prefix = def.layer + "," + def.module + "," + def.name + ",";
    std::vector<std::string> lines;
    for (const Rule& rule : caller_rules(rules, policy_names, report)) {
        std::string line = prefix + "allow $1 " + rule.target + ":" + rule.objclass + " {";
        for (const std::string& p : rule.perms)
            line += " " + p;
        line += " };,";
        if (line.size() > kMaxLine || !generator_reads_back(line, def.name, rule)) {
            ++report.rules_misread;
            continue;
        }
        lines.push_back(std::move(line));
    }
    if (!lines.empty())
        add_requirement_lines(prefix, def.name, uses, lines, report);
    return lines;
}

namespace {

// What the interfaces are checked against: the names (types, booleans,
// roles), attributes and type rules of the policy. Empty when unchecked.
struct CheckedPolicy {
    std::set<std::string> names;
    TypeSets type_sets;
    std::vector<Transition> type_rules;
};

// The names, attributes and type rules of the policy to check against;
// false with the reason when it cannot be read.
bool read_policy(const BuildOptions& options, CheckedPolicy& checked, std::string& why)
{
    if (generator::exists_but_not_regular(options.policy)) {
        why = generator::file_message(options.policy, "not a regular file");
        return false;
    }
    if (options.progress)
        options.progress("reading the types, booleans, roles and type rules of " + options.policy);
    std::string error;
    const std::unique_ptr<policy::Policy> p = policy::Policy::read(options.policy, error);
    if (!p) {
        why = "cannot read " + options.policy + " (" + error + ")";
        return false;
    }
    for (policy::TypeId t : p->types())
        checked.names.insert(p->type_name(t));
    for (const policy::Boolean& b : p->booleans())
        checked.names.insert(b.name);
    for (const std::string& r : p->roles())
        checked.names.insert(r);
    checked.type_sets = policy_type_sets(*p);
    checked.type_rules = policy_type_rules(*p);
    return true;
}

// The policy of options.policy, if one is given. One that cannot be read is
// an error, or with policy_optional leaves the catalogue unchecked.
bool check_against_policy(const BuildOptions& options, CheckedPolicy& policy, BuildReport& report,
                          std::string& error)
{
    if (options.policy.empty())
        return true;
    std::string why;
    if (read_policy(options, policy, why)) {
        report.checked_policy = options.policy;
        return true;
    }
    if (!options.policy_optional) {
        error = why;
        return false;
    }
    report.unchecked_reason = why;
    policy = CheckedPolicy{};
    return true;
}

// The definitions that the generator could call as it writes its calls,
// each with the arguments of that call and the made-up types among them.
struct Callable {
    std::vector<const InterfaceSource*> defs;
    std::vector<std::vector<std::string>> args;
    std::vector<std::vector<std::string>> made_up;
    std::vector<Call> calls;
};

// `known_types` are the types that a made-up call argument may be.
Callable callable_definitions(const SourceTree& tree, const std::set<std::string>& known_types,
                              BuildReport& report)
{
    Callable callable;
    for (const InterfaceSource& def : tree.interfaces) {
        if (!generator::is_catalogue_name(def.name)) {
            ++report.unreadable_name;
            continue;
        }
        if (def.deprecated) {
            ++report.deprecated;
            continue;
        }
        std::vector<std::string> made_up;
        const std::vector<std::string> args = generator_call_arguments(def.name, made_up);
        if (required_arguments(def) > static_cast<int>(args.size())) {
            ++report.needs_more_args;
            continue;
        }
        if (std::any_of(made_up.begin(), made_up.end(),
                        [&](const std::string& t) { return !known_types.count(t); })) {
            ++report.made_up_argument;
            continue;
        }
        callable.defs.push_back(&def);
        callable.args.push_back(args);
        callable.made_up.push_back(made_up);
        callable.calls.push_back(Call{def.name, static_cast<int>(args.size()), def.file});
    }
    report.expanded = callable.calls.size();
    return callable;
}

// Every call expanded by m4 with the headers' own definitions, the
// parameters restored ("" where m4 could not expand it).
bool expand_calls(const BuildOptions& options, const SourceTree& tree, const WorkFolder& work,
                  const std::vector<Call>& calls, std::vector<std::string>& expansions, BuildReport& report,
                  std::string& error)
{
    const auto say = [&](const std::string& text) {
        if (options.progress)
            options.progress(text);
    };
    const std::string build_conf =
        generator::read_whole_file((fs::path(options.include_dir) / "build.conf").string()).value_or("");
    Expander expander(tree, m4_definitions_from_build_conf(build_conf), work, options.m4, options.m4_limits,
                      options.jobs);
    say("running m4 over the interface files");
    if (!expander.prepare(error))
        return false;

    std::vector<std::optional<std::string>> texts;
    if (!expander.expand(calls, std::max<std::size_t>(options.batch, 1), texts, error, [&](std::size_t done) {
            say("expanded " + std::to_string(done) + " of " + std::to_string(calls.size()) + " interfaces");
        }))
        return false;
    report.m4_warning_lines = expander.warning_lines();

    expansions.assign(calls.size(), std::string());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!texts[i])
            continue;
        expansions[i] = restore_parameters(*texts[i]);
        texts[i].reset();
    }
    return true;
}

// Whether a module with the call builds and installs, as far as its
// expansion tells; counted in `report` by reason when not.
bool call_builds(const Analysis& analysis, const std::vector<std::string>& args,
                 const std::vector<std::string>& made_up, const std::set<std::string>& policy_names,
                 BuildReport& report)
{
    if (analysis.declares) {
        ++report.declares;
        return false;
    }
    if (!analysis.undefined_call.empty()) {
        ++report.undefined_calls;
        return false;
    }
    if (!arguments_fit(args, made_up, analysis)) {
        ++report.arguments_misfit;
        return false;
    }
    // A module has no sensitivity or category statements of its own, so the
    // compiler knows no level that it could use.
    if (analysis.uses_levels) {
        ++report.uses_levels;
        return false;
    }
    if (!policy_names.empty() &&
        std::any_of(analysis.required.begin(), analysis.required.end(),
                    [&](const std::string& name) { return !policy_names.count(name); })) {
        ++report.absent_from_policy;
        return false;
    }
    return true;
}

// An interface that passes every test of its own, with its lines and its
// type rules (the call's arguments in).
struct Candidate {
    std::vector<std::string> lines;
    std::vector<Transition> transitions;
};

// The callable definitions whose expansions give a module that builds and
// installs, as far as each can tell on its own; the others are counted in
// `report` by reason. The type rules they get through the attributes they
// give the caller are the installed policy's.
std::vector<Candidate> candidates(const BuildOptions& options, const Callable& callable,
                                  const std::vector<std::string>& expansions, const std::vector<Analysis>& analyses,
                                  CheckedPolicy& policy, BuildReport& report)
{
    TypeSets& type_sets = policy.type_sets;
    const TypeRules installed_type_rules(std::move(policy.type_rules), type_sets);
    const std::set<std::string>& policy_names = policy.names;
    std::map<std::string, std::vector<Transition>> attribute_rules;
    std::vector<Candidate> out;
    for (std::size_t i = 0; i < callable.calls.size(); ++i) {
        if (expansions[i].empty()) {
            ++report.not_expanded;
            continue;
        }
        const Analysis& analysis = analyses[i];
        const Analysis own = options.nested_rules ? Analysis{} : analyse_expansion(own_text(expansions[i]));
        if (!call_builds(analysis, callable.args[i], callable.made_up[i], policy_names, report))
            continue;
        Candidate candidate;
        candidate.lines = catalogue_lines(*callable.defs[i], options.nested_rules ? analysis.rules : own.rules,
                                          analysis.uses, report, policy_names.empty() ? nullptr : &policy_names);
        if (candidate.lines.empty()) {
            ++report.no_rules;
            continue;
        }
        for (const Transition& t : analysis.transitions)
            candidate.transitions.push_back(with_arguments(t, callable.args[i]));
        for (const std::string& attribute : analysis.caller_attributes) {
            auto [it, fresh] = attribute_rules.try_emplace(attribute);
            if (fresh)
                it->second = installed_type_rules.attribute_rules(attribute);
            const std::vector<Transition>& inherited = it->second;
            candidate.transitions.insert(candidate.transitions.end(), inherited.begin(), inherited.end());
        }
        // A type rule on an attribute whose types are not known (no policy
        // lists them) may clash with any other: it cannot be checked, and
        // taken as a clash it would take every such rule's interface along.
        const auto unknown = [&](const std::string& name) {
            return type_sets.is_attribute(name) && !type_sets.members(name);
        };
        if (std::any_of(candidate.transitions.begin(), candidate.transitions.end(),
                        [&](const Transition& t) { return unknown(t.source) || unknown(t.target); })) {
            ++report.unknown_attribute_rules;
            continue;
        }
        // A type rule that the installed policy has with another new type.
        if (std::any_of(candidate.transitions.begin(), candidate.transitions.end(),
                        [&](const Transition& t) { return installed_type_rules.clash(t); })) {
            ++report.clashes_with_policy;
            continue;
        }
        out.push_back(std::move(candidate));
    }
    return out;
}

// Writes the lines of the candidates that do not clash with each other into
// `output`: next to it first, then renamed into place, so that a failed
// build leaves an earlier catalogue as it was.
bool write_catalogue(const std::string& output, const std::vector<Candidate>& candidates,
                     const std::vector<bool>& clashing, BuildReport& report, std::string& error)
{
    std::string text;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (clashing[i]) {
            ++report.clashes_in_catalogue;
            continue;
        }
        ++report.written;
        report.lines += candidates[i].lines.size();
        for (const std::string& line : candidates[i].lines) {
            text += line;
            text += '\n';
        }
    }
    return generator::replace_file(output, text, error);
}

}  // namespace

bool build_catalogue(const BuildOptions& options, BuildReport& report, std::string& error)
{
    report = BuildReport{};

    SourceTree tree;
    if (!scan_sources(options.include_dir, tree, error))
        return false;
    report.interface_files = tree.interface_files.size();
    report.definitions = tree.interfaces.size();
    if (options.progress)
        options.progress("reading " + std::to_string(tree.interfaces.size()) + " interfaces and templates of " +
                         std::to_string(tree.interface_files.size()) + " interface files in " + options.include_dir);

    const TempFolder work("quorlin-catalogue");
    report.temp_note = work.note();
    if (!work.note().empty() && options.progress)
        options.progress(work.note());
    if (!work.valid()) {
        error = work.error();
        return false;
    }
    CheckedPolicy policy;
    if (!check_against_policy(options, policy, report, error))
        return false;

    // The types a made-up call argument may be: those of the checked policy,
    // or else those that the interface files name.
    const Callable callable = callable_definitions(tree, policy.names.empty() ? tree.type_names : policy.names, report);
    std::vector<std::string> expansions;
    if (!expand_calls(options, tree, work, callable.calls, expansions, report, error))
        return false;

    // The whole expansion tells what the call declares and uses; the rules
    // come from the body's own text unless nested rules are wanted.
    // Attributes of the bodies whose types the checked policy does not tell
    // (all of them without one) may stand for any type.
    std::vector<Analysis> analyses(expansions.size());
    for (std::size_t i = 0; i < expansions.size(); ++i) {
        if (expansions[i].empty())
            continue;
        analyses[i] = analyse_expansion(expansions[i]);
        for (const std::string& name : analyses[i].attributes)
            policy.type_sets.add_unknown_attribute(name);
    }
    const std::vector<Candidate> found = candidates(options, callable, expansions, analyses, policy, report);

    // Interfaces whose type rules clash with each other's, for the same
    // caller or two callers, cannot be called together: all of them stay out.
    std::vector<std::vector<Transition>> transitions;
    for (const Candidate& c : found)
        transitions.push_back(c.transitions);
    const std::vector<bool> clashing = clashing_interfaces(transitions, policy.type_sets);
    return write_catalogue(options.output, found, clashing, report, error);
}

}  // namespace catalogue
