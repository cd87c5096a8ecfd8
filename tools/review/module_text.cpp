/*
 * Reads a generated policy module back into structures in one forward pass. The main reader splits
 * the text into lines and moves from what precedes the require block, through that block, to the
 * rules and calls after it, never going back. A shared line index ties the pass together: the
 * joining helper advances it over continuation lines, so the main loop resumes after the whole
 * statement. Separate readers take single allow rules, calls and set-aside entries apart; the
 * first two return nothing when the text lacks the expected shape.
 */
#include "tools/review/module_text.h"

#include "generator/chars.h"
#include "generator/text.h"

#include <algorithm>

namespace review {

using generator::lines_of;
using generator::trim;
using generator::words;

namespace {

void add_once(std::vector<std::string>& to, std::string value)
{
    if (std::find(to.begin(), to.end(), value) == to.end())
        to.push_back(std::move(value));
}

// The words inside the outermost braces, braces themselves left out.
std::vector<std::string> braced_words(std::string_view s)
{
    std::vector<std::string> out;
    const std::size_t open = s.find('{');
    const std::size_t close = s.rfind('}');
    // The order check keeps the length below from wrapping around when the only "}" comes before
    // the "{". Inner braces are dropped as words, so "{ a { b } a }" gives a and b.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return out;
    for (std::string& w : words(s.substr(open + 1, close - open - 1)))
        if (w != "{" && w != "}")
            add_once(out, std::move(w));
    return out;
}

bool closed(std::string_view line) { return trim(line).ends_with("};"); }

// Joins lines[i] with the continuation lines (two tabs first) that follow
// it while the statement is not closed; i ends on its last line.
std::string join_continued(const std::vector<std::string_view>& lines, std::size_t& i)
{
    std::string text(lines[i]);
    // The test looks at the last line taken, so joining stops at the first line that ends in "};",
    // at a line without two tabs, or at the end of the text.
    while (!closed(lines[i]) && i + 1 < lines.size() && lines[i + 1].starts_with("\t\t")) {
        ++i;
        text += '\n';
        text += lines[i];
    }
    return text;
}

void read_required(std::string_view text, std::size_t line, std::vector<Required>& required)
{
    std::string_view body = trim(text);
    if (body.ends_with(";"))
        body.remove_suffix(1);
    const std::vector<std::string> w = words(body);
    if (w.size() < 2)
        return;
    Required entry;
    entry.kind = w[0];
    entry.line = line;
    if (entry.kind == "class") {
        entry.name = w[1];
        entry.perms = braced_words(body);
        if (entry.perms.empty())  // "class C perm"
            for (std::size_t k = 2; k < w.size(); ++k)
                add_once(entry.perms, w[k]);
        required.push_back(std::move(entry));
        return;
    }
    // "type a, b;" and the like: one entry per name.
    std::string names(body.substr(body.find(w[0]) + w[0].size()));
    // Commas become spaces so that "a,b" splits in two just as "a, b" does. This works on a copy,
    // since body is only a view.
    std::replace(names.begin(), names.end(), ',', ' ');
    for (std::string& name : words(names)) {
        Required one = entry;
        one.name = std::move(name);
        required.push_back(std::move(one));
    }
}

}  // namespace

bool is_policy_word(std::string_view s)
{
    // The empty check is needed because all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), generator::is_word_char);
}

SetAside read_set_aside(std::string_view entry)
{
    SetAside s;
    // "RULE;<tab>(MISSING)"; a line cut short has no such end.
    const std::size_t tab = entry.rfind("\t(");
    if (tab != std::string_view::npos && entry.ends_with(")")) {
        // The 3 stands for the tab and both parentheses. In "r;<tab>(x)" the size is 6 and the tab
        // is at 2, so one character is taken from position 4.
        s.missing = entry.substr(tab + 2, entry.size() - tab - 3);
        entry = entry.substr(0, tab);
    }
    if (entry.ends_with(";"))
        entry.remove_suffix(1);
    s.text = entry;
    return s;
}

ModuleText read_module_text(std::string_view text)
{
    constexpr std::string_view kSetAside = "# Set aside: ";
    ModuleText module;
    const std::vector<std::string_view> lines = lines_of(text);
    enum class State { Before, Require, After } state = State::Before;
    bool in_block = false;  // the lines after a set-aside heading
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Taken before any joining moves i, so it stays the number of the statement's first line.
        const std::size_t first = i + 1;
        const std::string_view line = lines[i];
        // Without a line that is exactly "require {" the state stays Before, and no rules, calls
        // or set-aside blocks are collected.
        switch (state) {
        case State::Before:
            if (line.starts_with("module "))
                module.is_module = true;
            else if (line == "require {")
                state = State::Require;
            break;
        case State::Require:
            if (line == "};") {
                state = State::After;
                break;
            }
            if (!line.starts_with("#"))
                read_required(join_continued(lines, i), first, module.required);
            break;
        case State::After:
            if (line.starts_with(kSetAside)) {
                module.set_aside.push_back({std::string(line.substr(kSetAside.size())), first, {}});
                in_block = true;
                break;
            }
            if (line.starts_with("# ") && in_block) {
                // back() is valid here because in_block is set only after a block has been pushed.
                module.set_aside.back().entries.push_back(read_set_aside(line.substr(2)));
                module.set_aside.back().entries.back().line = first;
                break;
            }
            // Any other line ends the block, even a blank one, so a later "# " comment is not
            // taken for an entry.
            in_block = false;
            if (trim(line).empty() || line.starts_with("#"))
                break;
            ModuleLine entry;
            entry.number = first;
            if (line.starts_with("allow ")) {
                entry.kind = LineKind::Allow;
                entry.text = join_continued(lines, i);
            } else {
                entry.kind = LineKind::Call;
                entry.text = line;
            }
            // i now stands on the last joined line. An allow line at index 4 with two continuation
            // lines gets number 5 and last 7.
            entry.last = i + 1;
            module.lines.push_back(std::move(entry));
            break;
        }
    }
    return module;
}

std::optional<AllowText> read_allow_text(std::string_view text)
{
    std::string_view rule = trim(text);
    // The second trim lets "{ read } ;" still end in "}" for the check below.
    if (rule.ends_with(";"))
        rule = trim(rule.substr(0, rule.size() - 1));
    const std::size_t open = rule.find('{');
    if (open == std::string_view::npos || !rule.ends_with("}"))
        return std::nullopt;
    const std::vector<std::string> head = words(rule.substr(0, open));
    if (head.size() != 3 || head[0] != "allow")
        return std::nullopt;
    const std::size_t colon = head[2].rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    AllowText allow;
    allow.source = head[1];
    allow.target = head[2].substr(0, colon);
    allow.objclass = head[2].substr(colon + 1);
    allow.perms = braced_words(rule.substr(open));
    return allow;
}

std::optional<CallText> read_call_text(std::string_view text)
{
    const std::string_view call = trim(text);
    const std::size_t open = call.find('(');
    if (open == std::string_view::npos || open == 0 || !call.ends_with(")"))
        return std::nullopt;
    CallText result;
    result.name = call.substr(0, open);
    // The closing ")" lies after open, so the length cannot wrap. For "f(a, b)" it is 7 - 1 - 2 =
    // 4, which gives "a, b".
    const std::string_view inside = call.substr(open + 1, call.size() - open - 2);
    std::size_t pos = 0;
    // The body runs at least once, so "f()" yields one empty argument rather than none, and
    // "f(a,,b)" yields three.
    while (true) {
        const std::size_t comma = inside.find(',', pos);
        result.args.emplace_back(trim(inside.substr(pos, comma == std::string_view::npos ? inside.npos : comma - pos)));
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return result;
}

}  // namespace review
