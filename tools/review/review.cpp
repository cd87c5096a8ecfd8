#include "tools/review/review.h"

#include "policy/installed.h"
#include "generator/chars.h"
#include "generator/files.h"
#include "tools/catalogue/m4.h"
#include "tools/catalogue/sources.h"

#include <algorithm>
#include <filesystem>
#include <future>

namespace fs = std::filesystem;

namespace review {

std::string Review::boolean_state(const std::string& name) const
{
    bool known = false;
    const bool on = booleans.state(name, &known);
    if (!known)
        return "unknown";
    return std::string(on ? "on" : "off") + (booleans.current ? "" : " by default");
}

bool Review::active(const Context& context) const
{
    if (context.optional_else)
        return false;
    for (const Branch& b : context.branches) {
        if (!b.condition)
            return false;
        if (b.condition->evaluate([&](const std::string& n) { return booleans.state(n); }) != b.when)
            return false;
    }
    return true;
}

std::string name_text(const std::string& kind, const std::string& name, const std::string& objclass)
{
    return kind == "permission" ? objclass + " { " + name + " }" : name;
}

namespace {

bool only_chars(std::string_view text, std::string_view extra)
{
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return generator::is_word_char(c) || extra.find(c) != std::string_view::npos; });
}

// Whether m4 may see the line: nothing in it can quote, comment, or call a
// macro with arguments, except an interface of the headers called with
// plain names. Anything else is read as written and not expanded.
bool safe_for_m4(const ModuleLine& line, const std::map<std::string, std::string>& interfaces, std::string& note)
{
    if (line.kind == LineKind::Allow) {
        const auto allow = read_allow_text(line.text);
        if (allow && only_chars(line.text, " \t\n{}:;") && is_policy_word(allow->source) &&
            is_policy_word(allow->target) && is_policy_word(allow->objclass) && !allow->perms.empty() &&
            std::all_of(allow->perms.begin(), allow->perms.end(), [](const std::string& p) { return is_policy_word(p); }))
            return true;
        note = "not expanded: the line holds more than policy names";
        return false;
    }
    const auto call = read_call_text(line.text);
    if (!call || !only_chars(line.text, "(),") ||
        !std::all_of(call->args.begin(), call->args.end(), [](const std::string& a) { return is_policy_word(a); })) {
        note = "not expanded: the line is not a call with policy names";
        return false;
    }
    if (!interfaces.count(call->name)) {
        note = "not expanded: " + call->name + " is no interface of the headers";
        return false;
    }
    return true;
}

// The rules of an allow line read as written, for a line m4 may not see.
Expansion literal_allow(const ModuleLine& line)
{
    Expansion ex;
    ex.contexts.emplace_back();
    if (const auto allow = read_allow_text(line.text))
        for (const std::string& p : allow->perms) {
            Grant g;
            g.source = allow->source;
            g.target = allow->target;
            g.objclass = allow->objclass;
            g.perm = p;
            ex.grants.push_back(std::move(g));
        }
    return ex;
}

bool is_access(GrantKind k)
{
    return k == GrantKind::Allow || k == GrantKind::AuditAllow || k == GrantKind::DontAudit ||
           k == GrantKind::NeverAllow;
}

bool is_transition(GrantKind k)
{
    return k == GrantKind::TypeTransition || k == GrantKind::TypeChange || k == GrantKind::TypeMember;
}

// A name that a grant uses, with the kind a require block declares it as.
struct Name {
    std::string kind, name, objclass;
};

std::vector<Name> names_of(const Grant& g)
{
    std::vector<Name> out;
    const auto add = [&](const char* kind, const std::string& name, const std::string& objclass = {}) {
        if (!name.empty() && name != "self" && name != "*")
            out.push_back({kind, name, objclass});
    };
    if (is_access(g.kind) || is_transition(g.kind)) {
        add("type", g.source);
        add("type", g.target);
        for (const auto& e : g.source_except)
            add("type", e);
        for (const auto& e : g.target_except)
            add("type", e);
        add("class", g.objclass);
        if (is_access(g.kind))
            add("permission", g.perm, g.objclass);
        else
            add("type", g.perm);
    } else if (g.kind == GrantKind::Attribute) {
        add("type", g.source);
        add("attribute", g.perm);
    } else if (g.kind == GrantKind::RoleTypes) {
        add("role", g.source);
        add("type", g.perm);
    } else if (g.kind == GrantKind::RoleAllow) {
        add("role", g.source);
        add("role", g.target);
    } else if (g.kind == GrantKind::RoleTransition) {
        add("role", g.source);
        add("type", g.target);
        add("class", g.objclass);
        add("role", g.perm);
    } else if (g.kind == GrantKind::RoleAttribute) {
        add("role", g.source);
    }
    return out;
}

// Everything that tells two grants of a line apart.
std::string identity(const Grant& g)
{
    std::string id = std::to_string(static_cast<int>(g.kind)) + '\0' + g.source + '\0' + g.target + '\0' +
                     g.objclass + '\0' + g.perm + '\0' + g.name + '\0' + std::to_string(g.context);
    for (const auto* except : {&g.source_except, &g.target_except}) {
        id += '\1';
        for (const std::string& e : *except)
            id += e + '\0';
    }
    return id;
}

std::string display(const Name& n) { return name_text(n.kind, n.name, n.objclass); }

// Judges grants against the denials, the danger table and the policy.
class Judge {
public:
    // `attributes`: the names the module's require blocks declare as attributes.
    Judge(const Review& review, const std::map<std::string, std::set<std::string>>& module_perms,
          const std::set<std::string>& attributes)
        : review_(review), facts_(review.facts), dangers_(review.facts), module_perms_(module_perms),
          attributes_(attributes)
    {
    }

    // One grant per permission, "*" and "~{...}" filled in from the
    // permissions the module declares for the class.
    std::vector<Grant> resolve(const Grant& g) const
    {
        if (!g.all_perms)
            return {g};
        std::vector<Grant> out;
        const auto it = module_perms_.find(g.objclass);
        if (it == module_perms_.end())
            return out;
        for (const std::string& p : it->second) {
            if (std::find(g.except.begin(), g.except.end(), p) != g.except.end())
                continue;
            Grant one = g;
            one.all_perms = false;
            one.except.clear();
            one.perm = p;
            out.push_back(std::move(one));
        }
        return out;
    }

    ReviewedGrant judge(const Grant& g, const Context& context) const
    {
        ReviewedGrant r;
        r.grant = g;
        r.dropped = context.optional_else;
        const std::set<std::string> sources = types_of(g.source, g.source_except);
        r.source_types = sources.size();
        if (g.kind == GrantKind::Allow) {
            r.permission = !r.dropped;
            const std::set<std::string> targets = g.target == "self" ? sources : types_of(g.target, g.target_except);
            r.target_types = targets.size();
            r.beyond = r.permission && !covered(sources, g.target == "self", targets, g.objclass, g.perm);
            if (!r.dropped)
                r.flag = dangers_.match(g.objclass, g.perm, g.target == "self" ? g.source : g.target, targets);
        } else if (is_transition(g.kind) || g.kind == GrantKind::Attribute || g.kind == GrantKind::RoleTypes ||
                   g.kind == GrantKind::RoleAttribute || g.kind == GrantKind::RoleAllow ||
                   g.kind == GrantKind::RoleTransition || g.kind == GrantKind::Other) {
            // Nothing a denial asks for: each changes the policy beyond the
            // denied accesses.
            r.beyond = !r.dropped;
            if (!r.dropped && g.kind == GrantKind::TypeTransition && g.objclass == "process")
                r.flag = dangers_.match("process", "transition", g.perm, facts_.types_of(g.perm));
            if (!r.dropped && g.kind == GrantKind::Attribute) {
                r.flag = dangers_.match("", "typeattribute", g.perm, {});  // by its name: members say nothing
                // A type that the policy already puts into the attribute gains nothing.
                const auto members = facts_.attributes.find(g.perm);
                r.already = members != facts_.attributes.end() && members->second.count(facts_.primary(g.source));
                r.beyond = r.beyond && !r.already;
            }
        }
        return r;
    }

    bool has(const std::string& kind, const std::string& name, const std::string& objclass) const
    {
        // Without the store, an attribute the binary lacks may exist all the same.
        const bool maybe_attribute = !facts_.store_read && (kind == "attribute" || attributes_.count(name));
        if (kind == "type" || kind == "attribute")
            return facts_.has_type(name) || facts_.is_attribute(name) || maybe_attribute;
        if (kind == "class")
            return facts_.classes.count(name) != 0;
        if (kind == "permission") {
            const auto it = facts_.classes.find(objclass);
            return it == facts_.classes.end() || it->second.count(name);  // a missing class is named instead
        }
        if (kind == "role")
            return facts_.roles.count(name) != 0;
        if (kind == "bool")
            return facts_.booleans.count(name) != 0;
        return true;
    }

private:
    std::set<std::string> types_of(const std::string& name, const std::vector<std::string>& except) const
    {
        std::set<std::string> types;
        if (name == "*")
            types = facts_.types;
        else
            types = facts_.types_of(name);
        for (const std::string& e : except)
            for (const std::string& t : facts_.types_of(e))
                types.erase(t);
        return types;
    }

    // Every source and target type the grant stands for was denied the
    // permission. An attribute is compared through its members.
    bool covered(const std::set<std::string>& sources, bool self, const std::set<std::string>& targets,
                 const std::string& objclass, const std::string& perm) const
    {
        const std::set<Access>& denied = review_.evidence.denied;
        for (const std::string& s : sources) {
            if (self) {
                if (!denied.count({s, s, objclass, perm}))
                    return false;
                continue;
            }
            for (const std::string& t : targets)
                if (!denied.count({s, t, objclass, perm}))
                    return false;
        }
        return true;
    }

    const Review& review_;
    const PolicyFacts& facts_;
    DangerMatcher dangers_;
    const std::map<std::string, std::set<std::string>>& module_perms_;
    const std::set<std::string>& attributes_;
};

std::string missing_key(const std::string& kind, const std::string& name, const std::string& objclass)
{
    return kind + '\0' + objclass + '\0' + name;
}

class MissingNames {
public:
    void add(const std::string& kind, const std::string& name, const std::string& objclass, std::size_t line,
             bool optional)
    {
        auto [it, fresh] = names_.try_emplace(missing_key(kind, name, objclass));
        MissingName& m = it->second;
        if (fresh) {
            m.kind = kind;
            m.name = name;
            m.objclass = objclass;
            m.optional_only = optional;
        }
        m.optional_only = m.optional_only && optional;
        if (std::find(m.lines.begin(), m.lines.end(), line) == m.lines.end())
            m.lines.push_back(line);
    }
    std::vector<MissingName> list()
    {
        std::vector<MissingName> out;
        for (auto& [key, m] : names_) {
            std::sort(m.lines.begin(), m.lines.end());
            out.push_back(std::move(m));
        }
        return out;
    }

private:
    std::map<std::string, MissingName> names_;
};

// The facts of the binary policy and the attributes of its store, read in
// the background (seinfo, bzip2) while m4 expands the module.
class PolicyReading {
public:
    PolicyReading(const ReviewOptions& options, const catalogue::WorkFolder& work, Review& review)
    {
        std::string no_policy;
        review.policy =
            options.policy.empty() ? policy::find_installed_policy(options.selinux_dir, no_policy) : options.policy;
        store_ = !options.store.empty()  ? options.store
                 : options.policy.empty() ? installed_store(options.selinux_dir, options.store_root)
                                          : std::string();
        if (review.policy.empty()) {
            review.policy_note = "no installed binary policy was found";
            return;
        }
        policy_read_ = std::async(std::launch::async, [&options, &work, &review, this] {
            return load_policy_facts(review.policy, options.seinfo, work, review.facts, policy_error_);
        });
        if (!store_.empty())
            store_read_ = std::async(std::launch::async, [&options, &work, this] {
                return read_store_attributes(store_, options.bzip2, work, store_attributes_, store_error_);
            });
    }
    PolicyReading(const PolicyReading&) = delete;
    PolicyReading& operator=(const PolicyReading&) = delete;

    // Waits for both and puts what they read into the review, or why not.
    void finish(Review& review)
    {
        const bool store_ok = store_read_.valid() && store_read_.get();
        if (!policy_read_.valid())
            return;
        if (!policy_read_.get()) {
            review.policy_note = policy_error_;
            review.facts = PolicyFacts{};
        } else if (store_ok) {
            review.facts.store_attributes = std::move(store_attributes_);
            review.facts.store_read = true;
        } else {
            review.policy_note = "attributes that the binary policy lacks are not checked (" +
                                 (store_.empty() ? std::string("no policy store") : store_error_) + ")";
        }
    }

private:
    std::string store_;
    std::string policy_error_, store_error_;
    std::set<std::string> store_attributes_;
    // Last, so that they are waited for before what they fill goes away.
    std::future<bool> policy_read_, store_read_;
};

// Every module line that m4 may see, expanded in module order in one
// stream: texts[i] is nothing for a line that is not, with the reason in
// notes[i].
bool expand_module(const ReviewOptions& options, const ModuleText& module, const catalogue::WorkFolder& work,
                   std::vector<std::optional<std::string>>& texts, std::vector<std::string>& notes,
                   std::string& error)
{
    const auto say = [&](const std::string& text) {
        if (options.progress)
            options.progress(text);
    };
    catalogue::SourceTree tree;
    if (!catalogue::scan_sources(options.include_dir, tree, error))
        return false;
    std::map<std::string, std::string> interfaces;  // name -> its file
    for (const catalogue::InterfaceSource& def : tree.interfaces)
        interfaces.emplace(def.name, def.file);
    std::vector<catalogue::Call> calls;
    std::vector<std::size_t> line_of_call;
    notes.assign(module.lines.size(), {});
    for (std::size_t i = 0; i < module.lines.size(); ++i) {
        if (!safe_for_m4(module.lines[i], interfaces, notes[i]))
            continue;
        catalogue::Call call;
        call.text = module.lines[i].text;
        // What a message of m4 going over its limits names.
        if (const auto called = read_call_text(call.text)) {
            call.name = called->name;
            call.file = interfaces.at(called->name);
        } else {
            call.name = "line " + std::to_string(module.lines[i].number) + " of the module";
        }
        calls.push_back(std::move(call));
        line_of_call.push_back(i);
    }
    const std::string build_conf =
        generator::read_whole_file((fs::path(options.include_dir) / "build.conf").string()).value_or("");
    catalogue::Expander expander(tree, catalogue::m4_definitions_from_build_conf(build_conf), work, options.m4,
                                 options.m4_limits);
    say("reading the interface definitions of " + options.include_dir);
    if (!expander.prepare(error))
        return false;
    std::vector<std::optional<std::string>> expanded;
    if (!expander.expand(calls, std::max<std::size_t>(options.batch, 1), expanded, error, [&](std::size_t done) {
            say("expanded " + std::to_string(done) + " of " + std::to_string(calls.size()) + " module lines");
        }))
        return false;
    texts.assign(module.lines.size(), std::nullopt);
    for (std::size_t k = 0; k < calls.size(); ++k) {
        texts[line_of_call[k]] = std::move(expanded[k]);
        if (!texts[line_of_call[k]])
            notes[line_of_call[k]] = "not expanded: m4 could not expand it";
    }
    return true;
}

// What the module declares: the permissions per class, which stand behind
// "*" and "~{...}", and the attributes.
struct Declared {
    std::map<std::string, std::set<std::string>> perms;
    std::set<std::string> attributes;
};

// The rules of every line: of its expansion, of the line itself for an
// allow line that was not expanded, else none.
std::vector<Expansion> read_lines(const ModuleText& module, const std::vector<std::optional<std::string>>& texts,
                                  Declared& declared)
{
    std::vector<Expansion> expansions(module.lines.size());
    for (const Required& r : module.required)
        if (r.kind == "class")
            declared.perms[r.name].insert(r.perms.begin(), r.perms.end());
    for (const Required& r : module.required)
        if (r.kind == "attribute")
            declared.attributes.insert(r.name);
    for (std::size_t i = 0; i < module.lines.size(); ++i) {
        if (texts[i])
            expansions[i] = read_expansion(*texts[i]);
        else if (module.lines[i].kind == LineKind::Allow)
            expansions[i] = literal_allow(module.lines[i]);
        else
            expansions[i].contexts.emplace_back();
        for (const Requirement& req : expansions[i].required) {
            if (req.kind == "permission")
                declared.perms[req.objclass].insert(req.name);
            if (req.kind == "attribute")
                declared.attributes.insert(req.name);
        }
    }
    return expansions;
}

// The names of the module's require blocks that the policy lacks.
void add_missing_requirements(const ModuleText& module, const Judge& judge, MissingNames& missing)
{
    for (const Required& r : module.required) {
        if (!judge.has(r.kind, r.name, ""))
            missing.add(r.kind, r.name, "", r.line, false);
        if (r.kind == "class")
            for (const std::string& p : r.perms)
                if (!judge.has("permission", p, r.name))
                    missing.add("permission", p, r.name, r.line, false);
    }
}

// What the lines grant together: the accesses, those beyond the denials,
// and the attributes the module's types join.
struct Granted {
    std::set<Access> all, beyond;
    std::set<std::string> joined;
};

// The review of one module line with its expansion `ex`; adds to `granted`
// and, with the policy's facts, to `missing`.
LineReview review_line(const ModuleLine& module_line, const std::optional<std::string>& text,
                       const std::string& note, const Expansion& ex, const Review& review,
                       const CatalogueMatches& matches, const Judge& judge, MissingNames& missing, Granted& granted)
{
    LineReview line;
    line.line = module_line;
    line.expanded = text.has_value();
    line.note = note;
    line.contexts = ex.contexts;
    line.unreadable = ex.unreadable;
    if (line.line.kind == LineKind::Allow) {
        line.rules = rules_of_allow_line(review.evidence, line.line.text);
    } else if (const auto call = read_call_text(line.line.text); call && !call->args.empty()) {
        line.keys = matches.why(call->name, call->args[0]);
    }
    std::set<Access> line_granted, line_beyond;
    std::set<std::string> seen;  // nested patterns often grant the same again
    for (const Grant& raw : ex.grants) {
        const Context& context = ex.contexts[raw.context];
        const std::vector<Grant> resolved = judge.resolve(raw);
        if (resolved.empty())  // "*" on a class the module declares no permission of
            line.unreadable.push_back(std::string(keyword_of(raw.kind)) + " " + raw.source + " " + raw.target + ":" +
                                      raw.objclass + " *");
        for (const Grant& g : resolved) {
            if (!seen.insert(identity(g)).second)
                continue;
            ReviewedGrant r = judge.judge(g, context);
            const Access access{g.source, g.target, g.objclass, g.perm};
            if (r.permission) {
                line_granted.insert(access);
                granted.all.insert(access);
                if (r.beyond) {
                    line_beyond.insert(access);
                    granted.beyond.insert(access);
                }
            }
            if (r.flag)
                ++line.flagged;
            if (g.kind == GrantKind::Attribute && !r.dropped)
                granted.joined.insert(g.perm);
            if (review.facts.loaded)
                for (const Name& n : names_of(g))
                    if (!judge.has(n.kind, n.name, n.objclass)) {
                        missing.add(n.kind, n.name, n.objclass, line.line.number,
                                    context.optional > 0 || context.optional_else);
                        const std::string shown = display(n);
                        if (std::find(r.missing.begin(), r.missing.end(), shown) == r.missing.end())
                            r.missing.push_back(shown);
                    }
            line.grants.push_back(std::move(r));
        }
    }
    if (review.facts.loaded)
        for (const Requirement& req : ex.required)
            if (!judge.has(req.kind, req.name, req.objclass))
                missing.add(req.kind, req.name, req.objclass, line.line.number, req.optional);
    line.permissions = line_granted.size();
    line.beyond = line_beyond.size();
    return line;
}

// The counts of the review's summary.
Summary summarise(const Review& review, const Granted& granted)
{
    Summary s;
    s.lines = review.lines.size();
    for (const LineReview& line : review.lines) {
        (line.line.kind == LineKind::Allow ? s.allow_lines : s.call_lines)++;
        s.flagged_lines += line.flagged > 0;
        s.not_expanded += !line.expanded;
        for (const ReviewedGrant& g : line.grants) {
            if (g.dropped)
                continue;
            switch (g.grant.kind) {
            case GrantKind::TypeTransition:
            case GrantKind::TypeChange:
            case GrantKind::TypeMember: ++s.transitions; break;
            case GrantKind::Attribute: ++s.memberships; break;
            case GrantKind::RoleTypes:
            case GrantKind::RoleAttribute:
            case GrantKind::RoleAllow:
            case GrantKind::RoleTransition: ++s.role_rules; break;
            case GrantKind::AuditAllow:
            case GrantKind::DontAudit: ++s.silenced; break;
            case GrantKind::Other:
            case GrantKind::NeverAllow: ++s.other; break;
            case GrantKind::Allow: break;
            }
        }
    }
    s.denied = review.evidence.denied.size();
    s.granted = granted.all.size();
    s.beyond = granted.beyond.size();
    s.missing = review.missing.size();
    s.missing_optional = static_cast<std::size_t>(std::count_if(
        review.missing.begin(), review.missing.end(), [](const MissingName& m) { return m.optional_only; }));
    return s;
}

}  // namespace

bool make_review(const ReviewOptions& options, Review& review, std::string& error)
{
    review = Review{};
    review.module_file = options.paths.module_file;
    review.working_log = options.paths.working_log;
    review.log_from_time_int = options.log_from_time_int;

    std::optional<std::string> read_source;
    if (!options.module_text) {
        read_source = generator::read_whole_file(options.paths.module_file);
        if (!read_source) {
            error = "cannot read " + options.paths.module_file;
            return false;
        }
    }
    const ModuleText module = read_module_text(options.module_text ? *options.module_text : *read_source);
    if (!module.is_module) {
        error = options.paths.module_file + " holds no module";
        return false;
    }

    // A private folder for m4 and setools.
    const catalogue::TempFolder scratch("quorlin-review");
    review.temp_note = scratch.note();
    if (!scratch.valid()) {
        error = scratch.error();
        return false;
    }
    PolicyReading policy(options, scratch, review);
    if (!read_evidence(options.paths.working_log, options.log_from_time_int, review.evidence)) {
        error = "cannot read " + options.paths.working_log;
        return false;
    }
    const generator::List v_engine = generator::read_catalogue(options.paths.catalogue).value_or(generator::List{});
    const CatalogueMatches matches(v_engine, review.evidence);

    std::vector<std::optional<std::string>> texts;
    std::vector<std::string> notes;
    const bool expanded = expand_module(options, module, scratch, texts, notes, error);
    policy.finish(review);
    if (!expanded)
        return false;
    review.booleans = read_boolean_states(review.facts, options.selinuxfs);

    Declared declared;
    const std::vector<Expansion> expansions = read_lines(module, texts, declared);
    const Judge judge(review, declared.perms, declared.attributes);
    MissingNames missing;
    if (review.facts.loaded)
        add_missing_requirements(module, judge, missing);
    Granted granted;
    for (std::size_t i = 0; i < module.lines.size(); ++i)
        review.lines.push_back(review_line(module.lines[i], texts[i], notes[i], expansions[i], review, matches, judge,
                                           missing, granted));
    review.missing = missing.list();

    if (!granted.joined.empty() && review.facts.loaded) {
        if (options.progress)
            options.progress("counting the allow rules of " + std::to_string(granted.joined.size()) +
                             " attributes in " + review.policy);
        std::string rules_error;
        if (!load_attribute_rules(review.policy, options.sesearch, options.seinfo, scratch, granted.joined,
                                  review.attribute_rules, rules_error))
            review.policy_note = rules_error;
    }
    review.summary = summarise(review, granted);
    return true;
}

}  // namespace review
