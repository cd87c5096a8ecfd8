#include "tools/review/review.h"

#include "policy/installed.h"
#include "policy/store.h"
#include "tools/review/type_level.h"
#include "generator/chars.h"
#include "generator/files.h"
#include "tools/catalogue/m4.h"
#include "tools/catalogue/sources.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <future>
#include <malloc.h>
#include <unordered_map>
#include <unordered_set>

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

// The denied (domain, target, class, permission) of the working log, by
// type value where the policy has the names, else by name.
class Denied {
public:
    Denied(const Evidence& evidence, const PolicyFacts& facts) : evidence_(evidence)
    {
        if (!facts.policy)
            return;
        const policy::Policy& p = *facts.policy;
        for (const auto& [domain, target, objclass, perm] : evidence.denied) {
            const policy::TypeId s = p.type_id(domain).value_or(0), t = p.type_id(target).value_or(0);
            const policy::ClassId c = p.class_id(objclass).value_or(0);
            const policy::Permissions bit = c ? p.permission(c, perm).value_or(0) : 0;
            if (s && t && bit)
                by_id_.at(TupleMasks::key(s, t, c)) |= bit;
        }
    }
    bool has(policy::TypeId s, policy::TypeId t, policy::ClassId c, policy::Permissions bit) const
    {
        return (by_id_.get(TupleMasks::key(s, t, c)) & bit) != 0;
    }
    bool has(const std::string& s, const std::string& t, const std::string& c, const std::string& perm) const
    {
        return evidence_.denied.count({s, t, c, perm}) != 0;
    }

private:
    const Evidence& evidence_;
    TupleMasks by_id_;
};

// Judges grants as written against the denials, the danger table and the
// policy.
class Judge {
public:
    // `attributes`: the names the module's require blocks declare as attributes.
    Judge(const Review& review, const std::map<std::string, std::set<std::string>>& module_perms,
          const std::set<std::string>& attributes)
        : review_(review), facts_(review.facts), dangers_(review.facts), denied_(review.evidence, review.facts),
          module_perms_(module_perms), attributes_(attributes)
    {
    }

    const DangerMatcher& dangers() const { return dangers_; }

    // One grant per permission, "*" and "~{...}" filled in from the
    // permissions the module declares for the class.
    // A grant of one permission is moved; one of "*" or "~{...}" is left as
    // it is.
    std::vector<Grant> resolve(Grant&& g) const
    {
        if (!g.all_perms) {
            std::vector<Grant> one;
            one.push_back(std::move(g));
            return one;
        }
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

    ReviewedGrant judge(Grant&& grant, const Context& context) const
    {
        ReviewedGrant r;
        r.grant = std::move(grant);
        const Grant& g = r.grant;
        r.dropped = context.optional_else;
        r.in_force = review_.active(context);
        const Side sources = side(g.source, g.source_except);
        r.source_types = sources.count();
        if (g.kind == GrantKind::Allow) {
            r.permission = !r.dropped;
            const Side targets = g.target == "self" ? sources : side(g.target, g.target_except);
            r.target_types = targets.count();
            r.beyond = r.permission && !covered(sources, g.target == "self", targets, g.objclass, g.perm);
            if (!r.dropped)
                r.flag = dangers_.match(g.objclass, g.perm, g.target == "self" ? g.source : g.target, targets.types);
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
                const policy::TypeId attribute = facts_.id_of(g.perm), type = facts_.id_of(g.source);
                r.already = attribute && type && facts_.policy->is_attribute(attribute) &&
                            facts_.policy->members(attribute).contains(type);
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
            return facts_.has_class(name);
        if (kind == "permission")  // a missing class is named instead
            return !facts_.has_class(objclass) || facts_.has_permission(objclass, name);
        if (kind == "role")
            return facts_.has_role(name);
        if (kind == "bool")
            return facts_.has_boolean(name);
        return true;
    }

private:
    // The types of the policy a name (or a set) stands for; a name the
    // policy lacks stands for itself.
    struct Side {
        policy::TypeSet types;
        std::string name;  // unresolved: the name itself
        bool resolved = true;
        std::size_t count() const { return resolved ? types.count() : 1; }
    };

    Side side(const std::string& name, const std::vector<std::string>& except) const
    {
        Side s;
        if (name == "*" && facts_.policy) {
            for (policy::TypeId t : facts_.policy->types())
                s.types.insert(t);
        } else if (const policy::TypeId id = facts_.id_of(name)) {
            s.types = facts_.policy->members(id);
        } else {
            s.resolved = false;
            s.name = name;
        }
        for (const std::string& e : except)
            s.types.subtract(facts_.types_of(e));
        return s;
    }

    // Every source and target type the grant stands for was denied the
    // permission. An attribute is compared through its members.
    bool covered(const Side& sources, bool self, const Side& targets, const std::string& objclass,
                 const std::string& perm) const
    {
        policy::ClassId c = 0;
        policy::Permissions bit = 0;
        if (facts_.policy) {
            c = facts_.policy->class_id(objclass).value_or(0);
            bit = c ? facts_.policy->permission(c, perm).value_or(0) : 0;
        }
        if (sources.resolved && targets.resolved && bit) {
            bool all = true;
            sources.types.for_each([&](policy::TypeId s) {
                if (self)
                    all = all && denied_.has(s, s, c, bit);
                else
                    targets.types.for_each([&](policy::TypeId t) { all = all && denied_.has(s, t, c, bit); });
            });
            return all;
        }
        // Names the policy lacks (or no policy): compared as written.
        const auto names = [&](const Side& side) {
            std::vector<std::string> out;
            if (!side.resolved)
                out.push_back(side.name);
            else
                side.types.for_each([&](policy::TypeId t) { out.emplace_back(facts_.policy->type_name(t)); });
            return out;
        };
        const std::vector<std::string> source_names = names(sources), target_names = names(targets);
        for (const std::string& s : source_names) {
            if (self) {
                if (!denied_.has(s, s, objclass, perm))
                    return false;
                continue;
            }
            for (const std::string& t : target_names)
                if (!denied_.has(s, t, objclass, perm))
                    return false;
        }
        return true;
    }

    const Review& review_;
    const PolicyFacts& facts_;
    DangerMatcher dangers_;
    Denied denied_;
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

// The binary policy and its store, read in the background while m4
// expands the module; the store is used when the module needs it (and its
// reading stopped when not).
class PolicyReading {
public:
    PolicyReading(const ReviewOptions& options, Review& review)
    {
        std::string no_policy;
        review.policy =
            options.policy.empty() ? policy::find_installed_policy(options.selinux_dir, no_policy) : options.policy;
        store_ = !options.store.empty()  ? options.store
                 : options.policy.empty() ? policy::installed_store(options.selinux_dir, options.store_root)
                                          : std::string();
        if (review.policy.empty()) {
            review.policy_note = "no installed binary policy was found";
            return;
        }
        if (generator::exists_but_not_regular(review.policy)) {
            review.policy_note = generator::file_message(review.policy, "not a regular file");
            return;
        }
        policy_read_ = std::async(std::launch::async, [&review, this] {
            std::shared_ptr<const policy::Policy> read = policy::Policy::read(review.policy, policy_error_);
            if (!read)
                policy_error_ = "cannot read " + review.policy + " (" + policy_error_ + ")";
            return read;
        });
        if (!store_.empty())
            store_read_ = std::async(std::launch::async,
                                     [this] { return policy::read_store(store_, store_modules_, store_error_, &stop_); });
    }
    PolicyReading(const PolicyReading&) = delete;
    PolicyReading& operator=(const PolicyReading&) = delete;
    ~PolicyReading()
    {
        stop_ = true;
        if (policy_read_.valid())
            policy_read_.wait();
        if (store_read_.valid())
            store_read_.wait();
    }

    // Waits for the policy and puts it into the review, or why not.
    void finish(Review& review)
    {
        if (!policy_read_.valid())
            return;
        review.facts = PolicyFacts{};
        review.facts.policy = policy_read_.get();
        if (!review.facts.policy)
            review.policy_note = policy_error_;
    }

    // The store, for a module that names a type or attribute the binary
    // policy lacks (the store may declare it) or makes a type join an
    // attribute (the store holds rules of the attribute that the binary
    // keeps only for each of its types).
    void use_store(Review& review)
    {
        if (store_read_.valid() && store_read_.get()) {
            review.facts.store = std::move(store_modules_);
            review.facts.store_read = true;
            return;
        }
        review.policy_note = "attributes that the binary policy lacks are not checked (" +
                             (store_.empty() ? std::string("no policy store") : store_error_) + ")";
    }
    // A module that does not need the store: its reading ends.
    void drop_store() { stop_ = true; }

private:
    std::string store_;
    std::string policy_error_, store_error_;
    policy::StoreModules store_modules_;
    std::atomic<bool> stop_{false};
    std::future<std::shared_ptr<const policy::Policy>> policy_read_;
    std::future<bool> store_read_;
};

// Whether the module needs the policy store: a type or attribute name the
// binary policy lacks, or a membership.
bool needs_store(const ModuleText& module, const std::vector<Expansion>& expansions, const policy::Policy& p)
{
    const auto lacks = [&](const std::string& kind, const std::string& name) {
        return (kind == "type" || kind == "attribute") && !p.has_type(name);
    };
    for (const Required& r : module.required)
        if (lacks(r.kind, r.name))
            return true;
    for (const Expansion& ex : expansions) {
        for (const Requirement& req : ex.required)
            if (lacks(req.kind, req.name))
                return true;
        for (const Grant& g : ex.grants) {
            if (g.kind == GrantKind::Attribute && !ex.contexts[g.context].optional_else)
                return true;
            for (const Name& n : names_of(g))
                if (lacks(n.kind, n.name))
                    return true;
        }
    }
    return false;
}


// The rules of every module line: of its expansion by m4, of the line
// itself for an allow line that m4 may not see, else none.
struct ModuleRules {
    std::vector<Expansion> expansions;
    std::vector<char> expanded;     // by line: m4 expanded it
    std::vector<std::string> notes;  // why a line was not expanded
};

// Every module line that m4 may see, expanded in module order in batches;
// each text read into its rules as its batch ends (on the batch's thread),
// so that no text is kept.
bool expand_module(const ReviewOptions& options, const ModuleText& module, const catalogue::WorkFolder& work,
                   ModuleRules& out, std::string& error)
{
    const auto say = [&](const std::string& text) {
        if (options.progress)
            options.progress(text);
    };
    const std::size_t n = module.lines.size();
    out.expansions.assign(n, Expansion{});
    out.expanded.assign(n, 0);
    out.notes.assign(n, {});
    catalogue::SourceTree tree;
    if (!catalogue::scan_sources(options.include_dir, tree, error))
        return false;
    std::map<std::string, std::string> interfaces;  // name -> its file
    for (const catalogue::InterfaceSource& def : tree.interfaces)
        interfaces.emplace(def.name, def.file);
    std::vector<catalogue::Call> calls;
    std::vector<std::size_t> line_of_call;
    for (std::size_t i = 0; i < n; ++i) {
        if (!safe_for_m4(module.lines[i], interfaces, out.notes[i]))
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
    if (!calls.empty()) {
        const std::string build_conf =
            generator::read_whole_file((fs::path(options.include_dir) / "build.conf").string()).value_or("");
        catalogue::Expander expander(tree, catalogue::m4_definitions_from_build_conf(build_conf), work, options.m4,
                                     options.m4_limits, options.jobs);
        say("reading the interface definitions of " + options.include_dir);
        if (!expander.prepare(error))
            return false;
        malloc_trim(0);  // the interface definitions were megabytes of text
        std::vector<std::optional<std::string>> texts;
        const auto take = [&](std::size_t first, std::size_t count) {
            for (std::size_t k = first; k < first + count; ++k) {
                const std::size_t line = line_of_call[k];
                if (!texts[k]) {
                    out.notes[line] = "not expanded: m4 could not expand it";
                    continue;
                }
                out.expansions[line] = read_expansion(*texts[k]);
                out.expansions[line].grants.shrink_to_fit();
                out.expanded[line] = 1;
                texts[k].reset();
            }
        };
        if (!expander.expand(
                calls, std::max<std::size_t>(options.batch, 1), texts, error,
                [&](std::size_t done) {
                    say("expanded " + std::to_string(done) + " of " + std::to_string(calls.size()) + " module lines");
                },
                take))
            return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (out.expanded[i])
            continue;
        if (module.lines[i].kind == LineKind::Allow)
            out.expansions[i] = literal_allow(module.lines[i]);
        else
            out.expansions[i].contexts.emplace_back();
    }
    return true;
}

// What the module declares: the permissions per class, which stand behind
// "*" and "~{...}", and the attributes.
struct Declared {
    std::map<std::string, std::set<std::string>> perms;
    std::set<std::string> attributes;
};

Declared declared_names(const ModuleText& module, const std::vector<Expansion>& expansions)
{
    Declared declared;
    for (const Required& r : module.required) {
        if (r.kind == "class")
            declared.perms[r.name].insert(r.perms.begin(), r.perms.end());
        if (r.kind == "attribute")
            declared.attributes.insert(r.name);
    }
    for (const Expansion& ex : expansions)
        for (const Requirement& req : ex.required) {
            if (req.kind == "permission")
                declared.perms[req.objclass].insert(req.name);
            if (req.kind == "attribute")
                declared.attributes.insert(req.name);
        }
    return declared;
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

// What the lines grant together, as written: the accesses and those beyond
// the denials, each name kept once (a big module grants tens of thousands).
class Granted {
public:
    using Key = std::array<std::uint32_t, 4>;
    struct Hash {
        std::size_t operator()(const Key& k) const
        {
            std::uint64_t h = 0x9e3779b97f4a7c15ull;
            for (std::uint32_t v : k)
                h = (h ^ v) * 0xff51afd7ed558ccdull;
            return static_cast<std::size_t>(h ^ (h >> 32));
        }
    };
    using Set = std::unordered_set<Key, Hash>;

    Key key(const Grant& g)
    {
        return {id(g.source), id(g.target), id(g.objclass), id(g.perm)};
    }
    Set all, beyond;

private:
    std::uint32_t id(const std::string& name)
    {
        return ids_.try_emplace(name, static_cast<std::uint32_t>(ids_.size())).first->second;
    }
    std::unordered_map<std::string, std::uint32_t> ids_;
};

// The review of one module line with its expansion `ex`; adds to `granted`
// and, with the policy's facts, to `missing`.
LineReview review_line(const ModuleLine& module_line, bool expanded, const std::string& note, Expansion& ex,
                       const Review& review,
                       const CatalogueMatches& matches, const Judge& judge, MissingNames& missing, Granted& granted)
{
    LineReview line;
    line.line = module_line;
    line.expanded = expanded;
    line.note = note;
    line.contexts = std::move(ex.contexts);
    line.unreadable = std::move(ex.unreadable);
    if (line.line.kind == LineKind::Allow) {
        line.rules = rules_of_allow_line(review.evidence, line.line.text);
    } else if (const auto call = read_call_text(line.line.text); call && !call->args.empty()) {
        line.keys = matches.why(call->name, call->args[0]);
    }
    Granted::Set line_granted, line_beyond;
    std::set<std::string> seen;  // nested patterns often grant the same again
    line.grants.reserve(ex.grants.size());
    for (Grant& raw : ex.grants) {
        const Context& context = line.contexts[raw.context];
        // A grant of one permission moves into `resolved`; "*" and "~{...}"
        // are copied for each permission and stay as they are.
        std::vector<Grant> resolved = judge.resolve(std::move(raw));
        if (resolved.empty())  // "*" on a class the module declares no permission of
            line.unreadable.push_back(std::string(keyword_of(raw.kind)) + " " + raw.source + " " + raw.target + ":" +
                                      raw.objclass + " *");
        for (Grant& one : resolved) {
            if (!seen.insert(identity(one)).second)
                continue;
            ReviewedGrant r = judge.judge(std::move(one), context);
            const Grant& g = r.grant;
            if (r.permission) {
                const Granted::Key access = granted.key(g);
                line_granted.insert(access);
                granted.all.insert(access);
                if (r.beyond) {
                    line_beyond.insert(access);
                    granted.beyond.insert(access);
                }
            }
            if (r.flag)
                ++line.flagged;
            if (review.facts.loaded())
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
    if (review.facts.loaded())
        for (const Requirement& req : ex.required)
            if (!judge.has(req.kind, req.name, req.objclass))
                missing.add(req.kind, req.name, req.objclass, line.line.number, req.optional);
    line.permissions = line_granted.size();
    line.beyond = line_beyond.size();
    line.grants.shrink_to_fit();  // a big module holds tens of thousands
    return line;
}

bool same_head(const Grant& a, const Grant& b)
{
    return a.kind == b.kind && a.source == b.source && a.target == b.target && a.objclass == b.objclass &&
           a.context == b.context && a.source_except == b.source_except && a.target_except == b.target_except;
}

policy::TypeRuleKind rule_kind(GrantKind kind)
{
    return kind == GrantKind::TypeTransition ? policy::TypeRuleKind::Transition
           : kind == GrantKind::TypeChange   ? policy::TypeRuleKind::Change
                                             : policy::TypeRuleKind::Member;
}

// The allow rules of grants[from, to) (one head, one permission each): what
// each adds, and its flag judged on the grants that the policy lacks.
void count_allow_rules(TypeLevel& level, const DangerMatcher& dangers, std::vector<ReviewedGrant>& grants,
                       std::size_t from, std::size_t to)
{
    const Grant& head = grants[from].grant;
    std::vector<std::string> perms;
    std::vector<bool> want_targets;
    for (std::size_t k = from; k < to; ++k) {
        perms.push_back(grants[k].grant.perm);
        want_targets.push_back(grants[k].flag.has_value());
    }
    const std::vector<Added> added = level.allow(head.source, head.source_except, head.target, head.target_except,
                                                 head.objclass, perms, want_targets, grants[from].in_force);
    for (std::size_t k = from; k < to; ++k) {
        ReviewedGrant& r = grants[k];
        const Added& a = added[k - from];
        r.adds = a.adds;
        r.beyond_adds = a.beyond;
        if (r.flag)
            r.flag = a.lacking ? dangers.match(head.objclass, r.grant.perm, head.target == "self" ? head.source : head.target,
                                               a.lacking_targets)
                               : std::nullopt;
    }
}

// A type rule or a membership: what it adds; one the policy already has
// adds nothing, goes no further than the policy and is not flagged.
void count_other_rule(TypeLevel& level, ReviewedGrant& r)
{
    const Grant& g = r.grant;
    Added a;
    if (g.kind == GrantKind::Attribute) {
        if (!r.in_force)
            return;
        a = level.membership(g.source, g.perm);
    } else if (is_transition(g.kind)) {
        a = level.type_rule(rule_kind(g.kind), g.source, g.source_except, g.target, g.target_except, g.objclass,
                            g.perm, g.name, r.in_force);
    } else {
        return;
    }
    r.adds = a.adds;
    r.beyond_adds = a.beyond;
    if (a.already) {
        r.already = true;
        r.beyond = false;
        r.flag.reset();
    }
}

// What installing adds to the policy at type level, rule by rule in module
// order, each grant counted for the first rule that brings it; the flags
// judged on what the rules add.
void count_type_level(Review& review, const DangerMatcher& dangers)
{
    const policy::Policy& p = *review.facts.policy;
    TypeLevel level(p, review.booleans.of(p), review.evidence.denied, review.facts.store_read ? &review.facts.store : nullptr);
    std::set<std::string> joined;
    for (const LineReview& line : review.lines)
        for (const ReviewedGrant& g : line.grants)
            if (g.grant.kind == GrantKind::Attribute && !g.dropped) {
                joined.insert(g.grant.perm);
                if (g.in_force)
                    level.add_membership(g.grant.source, g.grant.perm);
            }
    for (LineReview& line : review.lines) {
        std::vector<ReviewedGrant>& grants = line.grants;
        for (std::size_t i = 0; i < grants.size();) {
            std::size_t next = i + 1;
            if (grants[i].dropped) {
            } else if (grants[i].grant.kind == GrantKind::Allow) {
                while (next < grants.size() && same_head(grants[next].grant, grants[i].grant) &&
                       grants[next].dropped == grants[i].dropped)
                    ++next;
                count_allow_rules(level, dangers, grants, i, next);
            } else {
                count_other_rule(level, grants[i]);
            }
            i = next;
        }
        line.adds = line.beyond_adds = line.flagged = 0;
        for (const ReviewedGrant& g : grants) {
            line.adds += g.adds;
            line.beyond_adds += g.beyond_adds;
            line.flagged += g.flag.has_value();
        }
    }
    for (const std::string& name : joined) {
        AttributeRules& rules = review.attribute_rules[name];
        if (const auto id = p.type_id(name)) {
            rules.as_source = level.table().rules_from(*id).size();
            rules.as_target = level.table().rules_to(*id).size();
            rules.constraints = p.constraints_naming(*id);
        }
    }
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
    s.counted = review.facts.loaded();
    for (const LineReview& line : review.lines) {
        s.adds += line.adds;
        s.beyond_adds += line.beyond_adds;
    }
    for (const SetAsideBlock& block : review.set_aside)
        for (const SetAside& entry : block.entries)
            (entry.text.starts_with("role ") ? s.set_aside_roles : s.set_aside_rules)++;
    return s;
}

}  // namespace

bool make_review(const ReviewOptions& options, Review& review, std::string& error)
{
    // What the run before freed goes back to the system (as does each big
    // piece of work below when it ends): the review of a big module must
    // not stack its memory on what is no longer used.
    malloc_trim(0);
    review = Review{};
    if (options.no_policy) {
        error = "the review needs a policy";
        return false;
    }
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

    review.set_aside = module.set_aside;

    // A private folder for m4.
    const catalogue::TempFolder scratch("quorlin-review");
    review.temp_note = scratch.note();
    if (!scratch.valid()) {
        error = scratch.error();
        return false;
    }
    PolicyReading policy(options, review);
    // The denials of the working log and the catalogue lines behind the
    // calls, read while m4 works; only review.evidence is written there.
    generator::List v_engine;
    std::unique_ptr<CatalogueMatches> matches;
    auto why = std::async(std::launch::async, [&] {
        if (!read_evidence(options.paths.working_log, options.log_from_time_int, review.evidence))
            return false;
        v_engine = generator::read_catalogue(options.paths.catalogue).value_or(generator::List{});
        matches = std::make_unique<CatalogueMatches>(v_engine, review.evidence);
        return true;
    });

    ModuleRules rules;
    const bool expanded = expand_module(options, module, scratch, rules, error);
    const bool evidence_read = why.get();
    policy.finish(review);
    if (!expanded)
        return false;
    if (!evidence_read) {
        error = "cannot read " + options.paths.working_log;
        return false;
    }
    if (review.facts.loaded() && needs_store(module, rules.expansions, *review.facts.policy))
        policy.use_store(review);
    else
        policy.drop_store();
    malloc_trim(0);  // the expansions' texts and the store's modules
    review.booleans = read_boolean_states(review.facts, options.selinuxfs);

    const Declared declared = declared_names(module, rules.expansions);
    const Judge judge(review, declared.perms, declared.attributes);
    MissingNames missing;
    if (review.facts.loaded())
        add_missing_requirements(module, judge, missing);
    Granted granted;
    for (std::size_t i = 0; i < module.lines.size(); ++i) {
        review.lines.push_back(review_line(module.lines[i], rules.expanded[i], rules.notes[i], rules.expansions[i],
                                           review, *matches, judge, missing, granted));
        rules.expansions[i] = Expansion{};  // its grants are the line's now
    }
    rules = ModuleRules{};
    matches.reset();  // the lines keep what they show of the catalogue
    v_engine = generator::List{};
    review.missing = missing.list();
    if (review.facts.loaded()) {
        if (options.progress)
            options.progress("counting what the module adds to " + review.policy);
        count_type_level(review, judge.dangers());
    }
    review.summary = summarise(review, granted);
    return true;
}

}  // namespace review
