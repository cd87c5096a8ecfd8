#include "tools/review/policy.h"

#include "policy/installed.h"
#include "generator/chars.h"
#include "generator/files.h"
#include "tools/catalogue/m4.h"
#include "tools/catalogue/sources.h"
#include "generator/text.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace review {

using generator::lines_of;
using generator::trim;

namespace {

// A line of seinfo's output without the blanks around it and its ";".
std::string_view statement_of(std::string_view line)
{
    line = trim(line);
    if (line.ends_with(";"))
        line.remove_suffix(1);
    return trim(line);
}

std::string_view first_word(std::string_view s)
{
    const std::size_t end = s.find_first_of(" \t,;{");
    return s.substr(0, end);
}

template <class Fn>
void for_each_line(std::string_view text, Fn fn)
{
    for (std::string_view line : lines_of(text))
        fn(line);
}

// "type NAME alias A, attr, attr;" or "type NAME alias { A B }, attr;"
void read_type_line(std::string_view body, PolicyFacts& facts)
{
    const std::string name(first_word(body));
    if (name.empty())
        return;
    facts.types.insert(name);
    std::string_view rest = body.substr(name.size());
    const std::size_t comma = rest.find(',');
    const std::string_view before_attrs = rest.substr(0, comma);
    const std::size_t alias = before_attrs.find("alias");
    if (alias == std::string_view::npos)
        return;
    std::string_view names = before_attrs.substr(alias + 5);
    std::string word;
    for (char c : names) {
        if (c == ' ' || c == '\t' || c == '{' || c == '}') {
            if (!word.empty())
                facts.aliases.emplace(word, name);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        facts.aliases.emplace(word, name);
}

}  // namespace

bool PolicyFacts::has_type(const std::string& name) const
{
    return types.count(name) || aliases.count(name) || attributes.count(name);
}

const std::string& PolicyFacts::primary(const std::string& name) const
{
    const auto it = aliases.find(name);
    return it == aliases.end() ? name : it->second;
}

std::set<std::string> PolicyFacts::types_of(const std::string& name) const
{
    const auto it = attributes.find(name);
    if (it != attributes.end())
        return it->second;
    return {primary(name)};
}

std::string installed_store(const std::string& selinux_dir, const std::string& store_root)
{
    std::string why;
    const std::string type = policy::installed_policy_type(selinux_dir, why);
    if (type.empty())
        return {};
    const fs::path modules = fs::path(store_root) / type / "active" / "modules";
    std::error_code ec;
    return fs::is_directory(modules, ec) ? modules.string() : std::string();
}

bool read_store_attributes(const std::string& modules, const std::string& bzip2, const catalogue::WorkFolder& work,
                           std::set<std::string>& attributes, std::string& error)
{
    // modules/PRIORITY/NAME/cil; modules/disabled/NAME marks a disabled module.
    std::set<std::string> disabled;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(modules) / "disabled", ec), end; !ec && it != end; it.increment(ec))
        disabled.insert(it->path().filename().string());
    for (fs::directory_iterator p(modules, ec), end; !ec && p != end; p.increment(ec)) {
        if (p->path().filename() == "disabled" || !p->is_directory(ec))
            continue;
        for (fs::directory_iterator m(p->path(), ec), mend; !ec && m != mend; m.increment(ec))
            if (!disabled.count(m->path().filename().string()) && fs::is_regular_file(m->path() / "cil", ec))
                files.push_back((m->path() / "cil").string());
    }
    if (files.empty()) {
        error = "no module in the policy store " + modules;
        return false;
    }
    std::sort(files.begin(), files.end());
    // -f passes files through that are not compressed.
    std::vector<std::string> argv{bzip2, "-dcf"};
    argv.insert(argv.end(), files.begin(), files.end());
    const std::string out = "store.cil", err = "store.err";
    const int status = catalogue::run_program(argv, work, out, err, error);
    if (status != 0) {
        if (status > 0)
            error = bzip2 + " could not read the modules of " + modules + " (exit " + std::to_string(status) + ")";
        return false;
    }
    const std::optional<std::string> read = work.read(out);
    if (!read) {
        error = "cannot read " + work.file(out);
        return false;
    }
    const std::string& text = *read;
    constexpr std::string_view kDeclaration = "(typeattribute ";
    for (std::size_t at = text.find(kDeclaration); at != std::string::npos; at = text.find(kDeclaration, at + 1)) {
        const std::size_t from = at + kDeclaration.size();
        const std::size_t close = text.find(')', from);
        if (close != std::string::npos && text.find_first_of(" (\n", from) >= close)
            attributes.insert(text.substr(from, close - from));
    }
    return true;
}

void parse_seinfo(std::string_view output, PolicyFacts& facts)
{
    enum class Section { None, Types, Attributes, Classes, Commons, Roles, Booleans } section = Section::None;
    std::map<std::string, std::string> inherits;  // class -> common
    std::map<std::string, std::set<std::string>> commons;
    std::set<std::string>* perms = nullptr;        // of the class or common being read
    std::set<std::string>* members = nullptr;      // of the attribute being read
    std::string current;                           // class whose "inherits" line may follow

    for_each_line(output, [&](std::string_view raw) {
        if (raw.empty())
            return;
        const bool indented = raw[0] == ' ' || raw[0] == '\t';
        const std::string_view line = statement_of(raw);
        if (!indented && line.find(':') != std::string_view::npos) {  // "Types: 3936"
            const std::string_view heading = line.substr(0, line.find(':'));
            section = heading == "Types"             ? Section::Types
                      : heading == "Type Attributes" ? Section::Attributes
                      : heading == "Classes"         ? Section::Classes
                      : heading == "Commons"         ? Section::Commons
                      : heading == "Roles"           ? Section::Roles
                      : heading == "Booleans"        ? Section::Booleans
                                                     : Section::None;
            perms = nullptr;
            members = nullptr;
            return;
        }
        switch (section) {
        case Section::Types:
            if (line.starts_with("type "))
                read_type_line(statement_of(line.substr(5)), facts);
            else if (raw.starts_with("   "))
                facts.types.emplace(first_word(line));
            break;
        case Section::Attributes:
            if (raw.starts_with("   attribute ")) {
                members = &facts.attributes[std::string(first_word(statement_of(line.substr(10))))];
            } else if (raw[0] == '\t' && members) {
                members->emplace(first_word(line));
            } else if (raw.starts_with("   ")) {
                members = &facts.attributes[std::string(first_word(line))];
            }
            break;
        case Section::Classes:
        case Section::Commons:
            if (raw.starts_with("   class ") || raw.starts_with("   common ")) {
                current = std::string(first_word(statement_of(line.substr(line.find(' ') + 1))));
                perms = section == Section::Classes ? &facts.classes[current] : &commons[current];
            } else if (line.starts_with("inherits ")) {
                inherits[current] = std::string(statement_of(line.substr(9)));
            } else if (raw[0] == '\t' && perms) {
                perms->emplace(first_word(line));
            } else if (section == Section::Classes && raw.starts_with("   ")) {
                current = std::string(first_word(line));
                perms = &facts.classes[current];
            }
            break;
        case Section::Roles:
            if (raw.starts_with("   "))
                facts.roles.emplace(first_word(line.starts_with("role ") ? line.substr(5) : line));
            break;
        case Section::Booleans:
            if (line.starts_with("bool ")) {
                const std::string_view body = statement_of(line.substr(5));
                const std::string name(first_word(body));
                facts.booleans[name] = statement_of(body.substr(name.size())) == "true";
            }
            break;
        case Section::None:
            break;
        }
    });
    for (const auto& [objclass, common] : inherits) {
        const auto it = commons.find(common);
        if (it != commons.end())
            facts.classes[objclass].insert(it->second.begin(), it->second.end());
    }
}

std::map<std::string, AttributeRules> count_attribute_rules(std::string_view output,
                                                            const std::set<std::string>& names)
{
    std::map<std::string, AttributeRules> counts;
    for (const std::string& name : names)
        counts[name];
    for_each_line(output, [&](std::string_view line) {
        if (!line.starts_with("allow "))
            return;
        line.remove_prefix(6);
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return;
        const std::string source(line.substr(0, blank));
        const std::string_view rest = line.substr(blank + 1);
        const std::string target(rest.substr(0, rest.find(':')));
        if (const auto it = counts.find(source); it != counts.end())
            ++it->second.as_source;
        if (const auto it = counts.find(target); it != counts.end())
            ++it->second.as_target;
    });
    return counts;
}

void count_attribute_constraints(std::string_view output, std::map<std::string, AttributeRules>& rules)
{
    using generator::is_word_char;
    for_each_line(output, [&](std::string_view line) {
        const std::string_view body = trim(line);
        if (!body.starts_with("constrain ") && !body.starts_with("mlsconstrain "))
            return;
        for (auto& [name, counts] : rules)
            for (std::size_t at = body.find(name); at != std::string_view::npos; at = body.find(name, at + 1)) {
                const std::size_t end = at + name.size();
                if ((at == 0 || !is_word_char(body[at - 1])) && (end == body.size() || !is_word_char(body[end]))) {
                    ++counts.constraints;
                    break;
                }
            }
    });
}

namespace {

bool run_setools(const std::vector<std::string>& argv, const catalogue::WorkFolder& work, std::string& output,
                 std::string& error)
{
    const std::string out = argv[0].substr(argv[0].rfind('/') + 1) + ".out";
    const std::string err = out.substr(0, out.size() - 4) + ".err";
    const int status = catalogue::run_program(argv, work, out, err, error);
    if (status < 0)
        return false;
    if (status != 0) {
        const std::string messages = work.read(err).value_or("");
        error = argv[0] + " could not read " + argv[1] + " (exit " + std::to_string(status) + ")" +
                (messages.empty() ? std::string() : ": " + std::string(trim(messages)));
        return false;
    }
    const std::optional<std::string> read = work.read(out);
    if (!read) {
        error = "cannot read " + work.file(out);
        return false;
    }
    output = *read;
    return true;
}

}  // namespace

bool load_policy_facts(const std::string& policy, const std::string& seinfo, const catalogue::WorkFolder& work,
                       PolicyFacts& facts, std::string& error)
{
    facts = PolicyFacts{};
    // seinfo would wait for ever on a FIFO.
    if (generator::exists_but_not_regular(policy)) {
        error = generator::file_message(policy, "not a regular file");
        return false;
    }
    std::string output;
    if (!run_setools({seinfo, policy, "-t", "-a", "-c", "-b", "-r", "--common", "-x"}, work, output, error))
        return false;
    parse_seinfo(output, facts);
    if (facts.types.empty() || facts.classes.empty()) {
        error = seinfo + " listed no types or classes in " + policy;
        return false;
    }
    facts.loaded = true;
    facts.path = policy;
    return true;
}

bool load_attribute_rules(const std::string& policy, const std::string& sesearch, const std::string& seinfo,
                          const catalogue::WorkFolder& work, const std::set<std::string>& names,
                          std::map<std::string, AttributeRules>& rules, std::string& error)
{
    // Only the rules that name one of them as source, then those that name
    // one as target (-ds, -dt: as written, not through a member): a small
    // part of every allow rule of the policy, which takes sesearch long to
    // write out.
    std::string pattern = "^(";
    for (const std::string& name : names) {
        if (pattern.size() > 2)
            pattern += '|';
        for (char c : name) {
            if (!generator::is_word_char(c))
                pattern += '\\';
            pattern += c;
        }
    }
    pattern += ")$";
    std::string output;
    if (!run_setools({sesearch, policy, "-A", "-s", pattern, "-rs", "-ds"}, work, output, error))
        return false;
    rules = count_attribute_rules(output, names);
    if (!run_setools({sesearch, policy, "-A", "-t", pattern, "-rt", "-dt"}, work, output, error))
        return false;
    for (const auto& [name, counts] : count_attribute_rules(output, names))
        rules[name].as_target = counts.as_target;
    if (!run_setools({seinfo, policy, "--constrain"}, work, output, error))
        return false;
    count_attribute_constraints(output, rules);
    return true;
}

bool BooleanStates::state(const std::string& name, bool* known) const
{
    const auto it = states.find(name);
    if (known)
        *known = it != states.end();
    return it != states.end() && it->second;
}

BooleanStates read_boolean_states(const PolicyFacts& facts, const std::string& selinuxfs)
{
    BooleanStates result;
    result.states = facts.booleans;
    std::error_code ec;
    if (!fs::exists(fs::path(selinuxfs) / "enforce", ec))
        return result;
    result.current = true;
    for (fs::directory_iterator it(fs::path(selinuxfs) / "booleans", ec), end; !ec && it != end; it.increment(ec)) {
        // "1 1": the current state, then the pending one.
        const std::string value = generator::read_whole_file(it->path().string()).value_or("");
        if (!value.empty())
            result.states[it->path().filename().string()] = value[0] == '1';
    }
    return result;
}

}  // namespace review
