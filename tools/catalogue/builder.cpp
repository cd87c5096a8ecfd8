// How the catalogue is built and why it has the shape it has.
//
// Expansion. m4 runs as the policy build runs it: with the m4 definitions
// that the headers' Makefile derives from build.conf and the support files
// (support/*.spt), first over every interface file to get the interface
// definitions (all_interfaces.conf), then over those definitions and a list
// of calls of our own, one per interface, many per m4 process. Each interface
// is called with as many arguments as the generator's call of it passes,
// placeholder words that come out of m4 unchanged and are turned back into
// $1, $2 ... So the support macros (read_files_pattern, r_file_perms, ...)
// and the interfaces a body calls are expanded by the policy's own
// definitions, and the result is what a generated module gets from the call.
//
// What the generator does with the lines: it calls every interface whose
// lines mention a denied "type:class" (as name(domain)); it takes one
// permission clause per line (first colon to last closing brace); and for
// the interfaces it calls it takes from every line of theirs one type, one
// class and its permissions into the module's require block. A module that
// uses a class or permission its require block lacks does not build, one
// that requires a type the policy lacks does not install.
//
// Rule lines, one allow rule per line, each with its interface's layer,
// module and name:
//   kernel,files,files_read_etc_files,allow $1 etc_t:file { getattr open read lock ioctl };,
// - only allow rules of the body's own text whose subject is $1, the domain
//   the call passes. Rules of the interfaces the body calls stay under those
//   interfaces' names (otherwise a denial on var_t:dir would call the
//   hundreds of interfaces that search /var on the way; --nested-rules
//   lists them anyway). dontaudit, auditallow and neverallow grant nothing;
//   type_transition and the like have no permission clause; optional blocks
//   name types of modules that may be absent; require blocks declare.
//   if/else blocks of booleans and tunables are read through;
// - sets of subjects, targets and classes are split into one rule each (a
//   target set hides the key from the key test, a class set leaves the class
//   empty), nested permission sets are flattened, rules with complements,
//   wildcards or exclusions are left out, permissions are always braced and
//   the rules of one target and class are merged;
// - a line is written only when the generator's own readers read it back as
//   it is meant: name, key, class, permissions, and the one type its
//   selection stage takes ("allow $1 file_type:file ..." would hand it
//   "file_t", a braced "execute_no_trans" next to "$2" a type "execute_no_t").
//
// Requirement lines carry what else the call brings into a module: the
// classes and permissions of the rules of called interfaces, optional
// blocks, rules for other subjects, dontaudit rules ..., as far as the
// selection stage does not take them from the rule lines already:
//   system,logging,logging_send_syslog_msg,class :process { signull };,
// No blank stands before the colon, so no key test finds them, and there is
// no "allow", so the selection stage takes no type from them. A permission
// that it would take for a type name when braced (execute_no_trans,
// sys_tty_config) gets a line of its own without braces:
//   ...,class :file execute_no_trans;,
//
// Interfaces are left out when the generator's call of them could not
// build or install: a name its reader would not read back (upper-case
// letters), more required parameters than the call passes, a made-up type
// argument that the headers do not know, a body that declares types, roles
// or booleans, a deprecated interface, a call that m4 left unexpanded (an
// interface the headers lack), and levels or ranges (a module declares no
// sensitivity, so the compiler knows no level). Checked against a policy,
// also one whose require blocks name a type, boolean or role the policy
// lacks.
//
// Type transitions. Two type rules of one kind with the same source,
// target, class and object name but different new types cannot stand in one
// policy: the linker refuses the module. An interface's rules are taken with
// the arguments its call row gives ($1 stays: the calling domain, any type),
// with the rules it gets through attributes it gives the caller, and with
// attributes standing for their member types. One that clashes with the
// checked policy's rules for some caller is left out; so is every member of
// a group that clash with each other, for one caller or for two, since the
// generator calls them all and none can be chosen over another. One whose
// rules name an attribute that no checked policy resolves is left out too.
#include "tools/catalogue/builder.h"

#include "tools/catalogue/m4.h"
#include "tools/catalogue/transitions.h"

#include "generator/catalogue/calls.h"
#include "generator/catalogue/readers.h"
#include "generator/chars.h"
#include "generator/containers.h"
#include "generator/files.h"
#include "generator/module/select.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace catalogue {

namespace {

constexpr std::size_t kMaxLine = 8460;           // longest catalogue line the generator reads whole
constexpr const char* kProbeDomain = "quorlinprobe_t";  // a domain no policy has

bool is_catalogue_name(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), generator::is_name_char);
}

bool is_lower_name(const std::string& s)
{
    return !s.empty() && s[0] >= 'a' && s[0] <= 'z' && is_catalogue_name(s);
}

// Parameters a call must pass: the documented ones, unless the body uses a
// higher parameter than any documented one (then the documentation is short).
int required_arguments(const InterfaceSource& def)
{
    if (def.documented_params < 0 || def.highest_param > def.documented_total)
        return def.highest_param;
    return def.documented_params;
}

// A private temporary folder, removed with its content.
class WorkDir {
public:
    bool create(std::string& error)
    {
        std::error_code ec;
        std::string templ = (fs::temp_directory_path(ec) / "quorlin-catalogue-XXXXXX").string();
        if (ec)
            templ = "/tmp/quorlin-catalogue-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) {
            error = "cannot create a temporary folder " + templ;
            return false;
        }
        path_ = buf.data();
        return true;
    }
    ~WorkDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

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
    if (is_lower_name(rule.target) && !generator::KeyTest(rule.target + ":" + rule.objclass)(line))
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

std::set<std::string> parse_seinfo_names(std::string_view output)
{
    std::set<std::string> names;
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string_view::npos)
            end = output.size();
        std::string_view line = output.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || (line[0] != ' ' && line[0] != '\t'))
            continue;  // a heading such as "Types: 3936"
        while (!line.empty() && (line[0] == ' ' || line[0] == '\t'))
            line.remove_prefix(1);
        const std::size_t stop = line.find_first_of(" \t,;");
        line = line.substr(0, stop);
        if (!line.empty())
            names.emplace(line);
    }
    return names;
}

std::vector<std::string> catalogue_lines(const InterfaceSource& def, const std::vector<Rule>& rules,
                                         const std::vector<ClassUse>& uses, BuildReport& report,
                                         const std::set<std::string>* policy_names)
{
    const std::string prefix = def.layer + "," + def.module + "," + def.name + ",";

    // Rules granted to the caller, merged per target and class in the order met.
    std::vector<Rule> merged;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    for (const Rule& rule : rules) {
        if (rule.subject != "$1") {
            ++report.rules_for_others;
            continue;
        }
        if (policy_names && is_lower_name(rule.target) && rule.target.ends_with("_t") &&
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

    std::vector<std::string> lines;
    for (const Rule& rule : merged) {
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
    if (lines.empty())
        return lines;

    // Requirement lines: the classes and permissions that the call brings
    // into a module (rules of called interfaces, optional blocks, rules for
    // other subjects, dontaudit ...) and that the selection stage does not
    // already take from the rule lines. The generated module must declare
    // them in its require block, or it does not build.
    const auto taken = harvest(lines, def.name);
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
            if (requirement_reads_back(trial, def.name, ClassUse{use.objclass, {p}}))
                braced.perms.push_back(p);
            else
                single.push_back(p);
        }
        if (!braced.perms.empty()) {
            std::string line = prefix + "class :" + use.objclass + " {";
            for (const std::string& p : braced.perms)
                line += " " + p;
            line += " };,";
            if (line.size() <= kMaxLine && requirement_reads_back(line, def.name, braced)) {
                lines.push_back(std::move(line));
                ++report.requirement_lines;
            } else
                ++report.requirements_misread;
        }
        for (const std::string& p : single) {
            std::string line = prefix + "class :" + use.objclass + " " + p + ";,";
            if (requirement_reads_back(line, def.name, ClassUse{use.objclass, {p}})) {
                lines.push_back(std::move(line));
                ++report.requirement_lines;
            } else
                ++report.requirements_misread;
        }
    }
    return lines;
}

namespace {

// The names (seinfo) and type rules (sesearch) of the policy to check
// against; false with the reason when they cannot be read.
bool read_policy(const BuildOptions& options, const std::string& work, std::set<std::string>& names,
                 TypeSets& attributes, std::vector<Transition>& type_rules, std::string& why)
{
    if (options.progress)
        options.progress("reading the types, booleans, roles and type rules of " + options.policy);
    const std::string out = work + "/policy.out";
    const std::string err = work + "/policy.err";
    int status = run_program({options.seinfo, options.policy, "-t", "-b", "-r"}, out, err, why);
    if (status < 0)
        return false;
    names = parse_seinfo_names(generator::read_whole_file(out).value_or(""));
    if (status != 0 || names.empty()) {
        why = options.seinfo + " could not read " + options.policy +
              (status != 0 ? " (exit " + std::to_string(status) + "): " + generator::read_whole_file(err).value_or("") : "");
        return false;
    }
    status = run_program({options.seinfo, options.policy, "-a", "-x"}, out, err, why);
    if (status < 0)
        return false;
    if (status != 0) {
        why = options.seinfo + " could not read the attributes of " + options.policy + " (exit " +
              std::to_string(status) + "): " + generator::read_whole_file(err).value_or("");
        return false;
    }
    attributes = parse_seinfo_attributes(generator::read_whole_file(out).value_or(""));
    status = run_program({options.sesearch, options.policy, "-T"}, out, err, why);
    if (status < 0)
        return false;
    if (status != 0) {
        why = options.sesearch + " could not read " + options.policy + " (exit " + std::to_string(status) +
              "): " + generator::read_whole_file(err).value_or("");
        return false;
    }
    type_rules = parse_sesearch_type_rules(generator::read_whole_file(out).value_or(""));
    return true;
}

}  // namespace

std::string find_installed_policy(const std::string& selinux_dir, std::string& why)
{
    std::string type;
    const std::string config = selinux_dir + "/config";
    const std::optional<std::string> text = generator::read_whole_file(config);
    if (!text) {
        why = "cannot read " + config;
        return {};
    }
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        // The last SELINUXTYPE= setting counts, as for the policy tools.
        if (line.rfind("SELINUXTYPE=", 0) == 0)
            type = line.substr(12);
    }
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t' || type.back() == '\r'))
        type.pop_back();
    if (type.empty() || type.find('/') != std::string::npos || type == "." || type == "..") {
        why = config + " names no policy type (SELINUXTYPE=)";
        return {};
    }
    const fs::path folder = fs::path(selinux_dir) / type / "policy";
    std::string best;
    long best_version = -1;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("policy.", 0) != 0 || name.size() == 7 ||
            name.find_first_not_of("0123456789", 7) != std::string::npos || !it->is_regular_file(ec))
            continue;
        const long version = std::strtol(name.c_str() + 7, nullptr, 10);
        if (version > best_version) {
            best_version = version;
            best = it->path().string();
        }
    }
    if (best.empty())
        why = "no binary policy (policy.N) in " + folder.string();
    return best;
}

bool build_catalogue(const BuildOptions& options, BuildReport& report, std::string& error)
{
    report = BuildReport{};
    const auto say = [&](const std::string& text) {
        if (options.progress)
            options.progress(text);
    };

    SourceTree tree;
    if (!scan_sources(options.include_dir, tree, error))
        return false;
    report.interface_files = tree.interface_files.size();
    report.definitions = tree.interfaces.size();
    say("reading " + std::to_string(tree.interfaces.size()) + " interfaces and templates of " +
        std::to_string(tree.interface_files.size()) + " interface files in " + options.include_dir);

    WorkDir work;
    if (!work.create(error))
        return false;

    std::set<std::string> policy_names;
    TypeSets type_sets;
    std::vector<Transition> policy_type_rules;
    if (!options.policy.empty()) {
        std::string why;
        if (read_policy(options, work.path(), policy_names, type_sets, policy_type_rules, why)) {
            report.checked_policy = options.policy;
        } else if (options.policy_optional) {
            report.unchecked_reason = why;
            policy_names.clear();
            type_sets = TypeSets{};
            policy_type_rules.clear();
        } else {
            error = why;
            return false;
        }
    }

    // The types a made-up call argument may be: those of the checked policy,
    // or else those that the interface files name.
    const std::set<std::string>& known_types = policy_names.empty() ? tree.type_names : policy_names;

    // Which definitions the generator could call as it writes its calls.
    std::vector<const InterfaceSource*> chosen;
    std::vector<std::vector<std::string>> call_args, call_made_up;
    std::vector<Call> calls;
    for (const InterfaceSource& def : tree.interfaces) {
        if (!is_catalogue_name(def.name)) {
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
        chosen.push_back(&def);
        call_args.push_back(args);
        call_made_up.push_back(made_up);
        calls.push_back(Call{def.name, static_cast<int>(args.size()), def.file});
    }
    report.expanded = calls.size();

    const std::string build_conf =
        generator::read_whole_file((fs::path(options.include_dir) / "build.conf").string()).value_or("");
    Expander expander(tree, m4_definitions_from_build_conf(build_conf), work.path(), options.m4, options.m4_limits);
    say("running m4 over the interface files");
    if (!expander.prepare(error))
        return false;

    std::vector<std::optional<std::string>> texts;
    if (!expander.expand(calls, std::max<std::size_t>(options.batch, 1), texts, error, [&](std::size_t done) {
            say("expanded " + std::to_string(done) + " of " + std::to_string(calls.size()) + " interfaces");
        }))
        return false;
    report.m4_warning_lines = expander.warning_lines();

    // The interfaces that pass every test of their own, with their lines
    // and their type rules (the call's arguments in).
    struct Candidate {
        std::vector<std::string> lines;
        std::vector<Transition> transitions;
    };
    std::vector<Candidate> candidates;
    // Attributes of the bodies whose types the checked policy does not tell
    // (all of them without one) may stand for any type.
    // The whole expansion tells what the call declares and uses; the rules
    // come from the body's own text unless nested rules are wanted.
    std::vector<std::string> expansions(calls.size());
    std::vector<Analysis> analyses(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!texts[i])
            continue;
        expansions[i] = restore_parameters(*texts[i]);
        texts[i].reset();
        analyses[i] = analyse_expansion(expansions[i]);
        for (const std::string& name : analyses[i].attributes)
            type_sets.add_unknown_attribute(name);
    }
    const TypeRules installed_type_rules(std::move(policy_type_rules), type_sets);
    std::map<std::string, std::vector<Transition>> attribute_rules;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (expansions[i].empty()) {
            ++report.not_expanded;
            continue;
        }
        const std::string& expansion = expansions[i];
        const Analysis& analysis = analyses[i];
        const Analysis own = options.nested_rules ? Analysis{} : analyse_expansion(own_text(expansion));
        if (analysis.declares) {
            ++report.declares;
            continue;
        }
        if (!analysis.undefined_call.empty()) {
            ++report.undefined_calls;
            continue;
        }
        if (!arguments_fit(call_args[i], call_made_up[i], analysis)) {
            ++report.arguments_misfit;
            continue;
        }
        // A module has no sensitivity or category statements of its own,
        // so the compiler knows no level that it could use.
        if (analysis.uses_levels) {
            ++report.uses_levels;
            continue;
        }
        if (!policy_names.empty() &&
            std::any_of(analysis.required.begin(), analysis.required.end(),
                        [&](const std::string& name) { return !policy_names.count(name); })) {
            ++report.absent_from_policy;
            continue;
        }
        Candidate candidate;
        candidate.lines = catalogue_lines(*chosen[i], options.nested_rules ? analysis.rules : own.rules,
                                          analysis.uses, report, policy_names.empty() ? nullptr : &policy_names);
        if (candidate.lines.empty()) {
            ++report.no_rules;
            continue;
        }
        for (const Transition& t : analysis.transitions)
            candidate.transitions.push_back(with_arguments(t, call_args[i]));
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
        candidates.push_back(std::move(candidate));
    }

    // Interfaces whose type rules clash with each other's, for the same
    // caller or two callers, cannot be called together: all of them stay out.
    std::vector<std::vector<Transition>> transitions;
    for (const Candidate& c : candidates)
        transitions.push_back(c.transitions);
    const std::vector<bool> clashing = clashing_interfaces(transitions, type_sets);

    // Written next to the output and renamed into place, so that a failed
    // build leaves an earlier catalogue as it was.
    const fs::path out_path(options.output);
    const fs::path tmp_path = out_path.string() + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot write " + tmp_path.string();
            return false;
        }
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (clashing[i]) {
                ++report.clashes_in_catalogue;
                continue;
            }
            ++report.written;
            report.lines += candidates[i].lines.size();
            for (const std::string& line : candidates[i].lines)
                out << line << '\n';
        }
        out.flush();
        if (!out) {
            error = "cannot write " + tmp_path.string();
            std::error_code ec;
            fs::remove(tmp_path, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp_path, out_path, ec);
    if (ec) {
        error = "cannot write " + out_path.string() + ": " + ec.message();
        fs::remove(tmp_path, ec);
        return false;
    }
    return true;
}

}  // namespace catalogue
