/*
 * Reads the policy statements out of an expanded interface body and sums them up in one Analysis.
 * The text goes through a chain: call labels and comments are cut, a character scanner splits the
 * rest into statements and keeps a stack of the blocks around them, and each statement is then
 * sorted by its first word and its operands read as tokens. The handlers share no state but the
 * Analysis they append to. A rule whose sets cannot be read is counted instead of being recorded
 * in part. The text helpers for depth, comments and whitespace can also be called on their own.
 */
#include "tools/catalogue/statements.h"

#include "generator/chars.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <optional>

namespace catalogue {

// "$1 self:file { read }" gives "$1", "self", ":", "file", "{", "read", "}". No token is ever
// empty, which lets read_set look at a token's first character without a check. Without the flag a
// quote is an ordinary character, so "a b" in quotes comes out as two tokens, each with one quote
// mark.
std::vector<std::string> tokenize_statement(std::string_view s, bool quoted_names_and_commas)
{
    std::vector<std::string> tokens;
    std::string word;
    bool quoted = false;
    const auto flush = [&] {
        if (!word.empty())
            tokens.push_back(std::move(word));
        // A moved-from string has an unspecified value; clear() makes it empty for the next word.
        word.clear();
    };
    for (char c : s) {
        if (quoted) {
            word += c;
            if (c == '"') {
                quoted = false;
                // The closing quote ends the word at once, so text that follows without a blank
                // starts a new token.
                flush();
            }
        } else if (c == '"' && quoted_names_and_commas) {
            flush();
            word += c;
            quoted = true;
        } else if (generator::is_space(c)) {
            flush();
        } else if (c == '{' || c == '}' || c == ':' || c == '~' || c == '*' || (c == ',' && quoted_names_and_commas)) {
            flush();
            tokens.emplace_back(1, c);
        } else {
            word += c;
        }
    }
    flush();
    return tokens;
}

namespace {

// A subject or target: a type, attribute, "self", a parameter such as $1 or
// a name built from one ($1_t).
bool is_type_operand(std::string_view s)
{
    // std::all_of is true for an empty range, so an empty operand has to be refused here.
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '$';
    });
}


// A single name or a braced set (nested sets flattened). Nothing for
// complements (~), wildcards (*) and exclusions (-name): such a rule does not
// say which names it covers.
std::optional<std::vector<std::string>> read_set(const std::vector<std::string>& tokens, std::size_t& pos)
{
    // On success `pos` is one past the set. On failure it may stand in the middle of a set, so
    // callers must not read on from it.
    if (pos >= tokens.size())
        return std::nullopt;
    const std::string& first = tokens[pos];
    if (first == "{") {
        std::vector<std::string> items;
        int depth = 0;
        for (; pos < tokens.size(); ++pos) {
            const std::string& t = tokens[pos];
            if (t == "{") {
                ++depth;
            } else if (t == "}") {
                // "{ a { b a } }" takes the depth through 1, 2, 1, 0 and gives a, b: inner braces
                // only count, and a repeated name is kept once. An empty set is refused, so a
                // returned list has at least one name.
                if (--depth == 0) {
                    ++pos;
                    if (items.empty())
                        return std::nullopt;
                    return items;
                }
            } else if (t == ":" || t == "~" || t == "*" || t[0] == '-') {
                return std::nullopt;
            } else if (std::find(items.begin(), items.end(), t) == items.end()) {
                items.push_back(t);
            }
        }
        return std::nullopt;  // unbalanced
    }
    if (first == "}" || first == ":" || first == "~" || first == "*" || first[0] == '-')
        return std::nullopt;
    ++pos;
    return std::vector<std::string>{first};
}

// "SOURCES TARGETS:CLASSES", the start of every rule; `pos` is left after
// the classes.
struct RuleHead {
    std::vector<std::string> sources, targets, classes;
};

std::optional<RuleHead> read_rule_head(const std::vector<std::string>& tokens, std::size_t& pos)
{
    auto sources = read_set(tokens, pos);
    auto targets = read_set(tokens, pos);
    // Both sets are read before either is checked; if the first failed, whatever the second made
    // of the position is thrown away here.
    if (!sources || !targets || pos >= tokens.size() || tokens[pos] != ":")
        return std::nullopt;
    ++pos;
    auto classes = read_set(tokens, pos);
    if (!classes)
        return std::nullopt;
    return RuleHead{std::move(*sources), std::move(*targets), std::move(*classes)};
}

// "SUBJECTS TARGETS:CLASSES PERMS", the operands of an access-vector rule.
bool read_av_rule(std::string_view rest, std::vector<Rule>& rules)
{
    const std::vector<std::string> tokens = tokenize_statement(rest);
    std::size_t pos = 0;
    const auto head = read_rule_head(tokens, pos);
    if (!head)
        return false;
    // The permissions must be the last thing in the statement; leftover tokens make the whole rule
    // unreadable.
    const auto perms = read_set(tokens, pos);
    if (!perms || pos != tokens.size())
        return false;
    for (const auto& group : {head->sources, head->targets})
        if (!std::all_of(group.begin(), group.end(), is_type_operand))
            return false;
    for (const auto& group : {head->classes, *perms})
        if (!std::all_of(group.begin(), group.end(), [](const std::string& s) { return generator::is_lower_name(s); }))
            return false;
    // Rules are appended only after every check has passed, so a refused statement leaves `rules`
    // untouched. "{ a b } c:{ file dir } read" gives four rules in the order a/file, a/dir,
    // b/file, b/dir. A target "self" stays as written, unlike in read_type_rule.
    for (const std::string& s : head->sources)
        for (const std::string& t : head->targets)
            for (const std::string& c : head->classes)
                rules.push_back(Rule{s, t, c, *perms});
    return true;
}

// Relies on collapsed whitespace: only a single blank separates words. Both results are views into
// `s` and live no longer than its text.
std::string_view first_word(std::string_view s, std::string_view& rest)
{
    const std::size_t blank = s.find(' ');
    if (blank == std::string_view::npos) {
        rest = {};
        return s;
    }
    rest = s.substr(blank + 1);
    return s.substr(0, blank);
}

// The parameter number of a token that is exactly "$N", else 0.
int parameter_number(std::string_view token)
{
    // "$1_t" and "$10" give 0, as does "$0", so 0 can serve as "not a bare parameter" in a
    // condition.
    return token.size() == 2 && token[0] == '$' && token[1] >= '1' && token[1] <= '9' ? token[1] - '0' : 0;
}

// Records how the statement uses its parameters: rules and transitions
// position by position, anything else as "otherwise".
void note_param_uses(std::string_view keyword, std::string_view rest, Analysis& analysis)
{
    const std::vector<std::string> tokens = tokenize_statement(rest);
    // Every token starts as "otherwise" and is upgraded only where its position is understood. In
    // "allow $1 self:$2 $3", $1 becomes a type use, $2 a class use, and $3, a permission, stays
    // "otherwise".
    std::vector<unsigned> role(tokens.size(), kUsedOtherwise);
    const bool av = keyword == "allow" || keyword == "auditallow" || keyword == "dontaudit" ||
                    keyword == "neverallow";
    const bool transition = keyword == "type_transition" || keyword == "type_change" || keyword == "type_member";
    // Token positions of "SUBJECTS TARGETS : CLASSES" and what follows.
    const auto mark_set = [&](std::size_t& pos, unsigned use) {
        // Braces inside the set get the role too, which has no effect because they contain no
        // parameter. A set that cannot be read leaves its tokens as "otherwise".
        const std::size_t from = pos;
        if (!read_set(tokens, pos))
            return false;
        for (std::size_t i = from; i < pos; ++i)
            role[i] = use;
        return true;
    };
    std::size_t pos = 0;
    // The && chain stops at the first set that fails, so `pos` is not used after a failed read.
    if ((av || transition) && mark_set(pos, kUsedAsType) && mark_set(pos, kUsedAsType) && pos < tokens.size() &&
        tokens[pos] == ":") {
        ++pos;
        if (mark_set(pos, kUsedAsClass) && transition && pos < tokens.size())
            role[pos] = kUsedAsType;  // the new type
    }
    if (keyword == "typeattribute" && !tokens.empty())
        role[0] = kUsedAsType;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // A map entry starts at 0, so or-ing works on first use, and the bits of several
        // statements add up. A parameter inside a longer name counts as "otherwise" even in a type
        // position: in "allow $1_t self:file read", $1 gets kUsedOtherwise, not kUsedAsType.
        if (const int n = parameter_number(tokens[i]))
            analysis.param_uses[n] |= role[i];
        else
            for (std::size_t at = tokens[i].find('$'); at != std::string::npos; at = tokens[i].find('$', at + 1))
                if (at + 1 < tokens[i].size() && tokens[i][at + 1] >= '1' && tokens[i][at + 1] <= '9')
                    analysis.param_uses[tokens[i][at + 1] - '0'] |= kUsedOtherwise;
    }
}

// "SOURCES TARGETS:CLASSES RESULT ["NAME"]", the operands of a type rule.
bool read_type_rule(std::string_view kind, std::string_view rest, std::vector<Transition>& transitions)
{
    const std::vector<std::string> tokens = tokenize_statement(rest);
    std::size_t pos = 0;
    const auto head = read_rule_head(tokens, pos);
    if (!head || pos >= tokens.size() || !is_type_operand(tokens[pos]))
        return false;
    const std::string result = tokens[pos++];
    std::string name;
    // The tokenizer has split a quoted name at its blanks, so the pieces are joined again with
    // single blanks before the quotes come off.
    for (; pos < tokens.size(); ++pos)
        name += (name.empty() ? "" : " ") + tokens[pos];
    // The size check keeps a lone quote mark, which is both front and back, from being cut.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
    // "self" is replaced by the source of the same round: "{ a b } self:process c" gives a to a
    // and b to b, not every pairing.
    for (const std::string& s : head->sources)
        for (const std::string& t : head->targets)
            for (const std::string& c : head->classes)
                transitions.push_back(Transition{std::string(kind), s, t == "self" ? s : t, c, result, name});
    return true;
}

// Asked both for ordinary statements and for requirements, so a body that merely requires a
// sensitivity also counts as using levels.
bool is_level_statement(std::string_view keyword)
{
    return keyword == "range_transition" || keyword == "mlsconstrain" || keyword == "mlsvalidatetrans" ||
           keyword == "level" || keyword == "sensitivity" || keyword == "category" || keyword == "dominance";
}

// The names of "a, b, c", each once.
void add_names(std::string_view list, std::vector<std::string>& names)
{
    // Commas and whitespace both end a name and empty names are dropped, so "a, b,,a" adds a and
    // b. The duplicate check covers names from earlier calls too, so one list can be filled from
    // many statements.
    std::string name;
    const auto flush = [&] {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        name.clear();
    };
    for (char c : list) {
        if (c == ',' || generator::is_space(c))
            flush();
        else
            name += c;
    }
    flush();
}

// "type a, b", "bool b", "role r" of a require block.
void add_required(std::string_view stmt, std::vector<std::string>& required)
{
    std::string_view rest;
    const std::string_view keyword = first_word(stmt, rest);
    // Other requirements, such as "class file { read }", add nothing.
    if (keyword == "type" || keyword == "bool" || keyword == "role")
        add_names(rest, required);
}

void add_uses(const std::vector<Rule>& rules, std::vector<ClassUse>& uses)
{
    for (const Rule& rule : rules) {
        auto it = std::find_if(uses.begin(), uses.end(),
                               [&](const ClassUse& u) { return u.objclass == rule.objclass; });
        if (it == uses.end()) {
            uses.push_back(ClassUse{rule.objclass, {}});
            // push_back may move the elements and invalidate `it`, so it is taken anew from the
            // end.
            it = uses.end() - 1;
        }
        for (const std::string& p : rule.perms)
            if (std::find(it->perms.begin(), it->perms.end(), p) == it->perms.end())
                it->perms.push_back(p);
    }
}

// `optional`: the statement stands in an optional block, so it only counts
// for what a module must declare.
void handle_statement(std::string_view stmt, bool optional, Analysis& analysis)
{
    std::string_view rest;
    const std::string_view keyword = first_word(stmt, rest);
    // Comes before the sorting below because parameters are noted for every kind of statement,
    // including rules that later turn out unreadable.
    note_param_uses(keyword, rest, analysis);
    if (keyword == "allow" || keyword == "auditallow" || keyword == "dontaudit" || keyword == "neverallow") {
        // A role allow ("allow r1 r2") has no colon and grants no access.
        if (rest.find(':') == std::string_view::npos) {
            ++analysis.other_statements;
            return;
        }
        std::vector<Rule> rules;
        if (!read_av_rule(rest, rules)) {
            ++analysis.unreadable_rules;
            return;
        }
        // All four access-vector kinds feed `uses`, in optional blocks or not; only an allow
        // outside optional blocks also becomes a rule.
        add_uses(rules, analysis.uses);
        if (keyword == "allow" && !optional)
            analysis.rules.insert(analysis.rules.end(), rules.begin(), rules.end());
        return;
    }
    if (keyword == "type_transition" || keyword == "type_change" || keyword == "type_member") {
        if (!read_type_rule(keyword, rest, analysis.transitions))
            ++analysis.unreadable_rules;
        return;
    }
    if (is_level_statement(keyword)) {
        analysis.uses_levels = true;
        return;
    }
    if (keyword == "typeattribute") {
        std::string_view attributes;
        // Only a first operand that is exactly "$1" means the caller. The statement is counted
        // among the others in either case.
        if (first_word(rest, attributes) == "$1")
            add_names(attributes, analysis.caller_attributes);
        ++analysis.other_statements;
        return;
    }
    // "role r" declares a role, while "role r types t" has a further blank and falls through to
    // the other statements.
    if (keyword == "type" || keyword == "attribute" || keyword == "attribute_role" || keyword == "typealias" ||
        keyword == "bool" || keyword == "user" || keyword == "permissive" ||
        (keyword == "role" && rest.find(' ') == std::string_view::npos)) {
        analysis.declares = true;
        return;
    }
    ++analysis.other_statements;
}

}  // namespace

namespace {

// The text without the wrapper's "##### begin/end NAME(...) depth: N" lines
// (the call text in them may span lines), and without what stands deeper
// than `max_depth`.
std::string text_to_depth(std::string_view text, int max_depth)
{
    std::string out;
    out.reserve(text.size());
    // Text before the first label belongs to the body itself, hence depth 1.
    int depth = 1;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t begin = text.find("##### begin ", pos);
        const std::size_t end = text.find("##### end ", pos);
        // npos is the largest value, so the minimum picks the nearer label, or the only one, and
        // is npos just when neither is left.
        const std::size_t at = std::min(begin, end);
        if (depth <= max_depth)
            out.append(text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
        if (at == std::string_view::npos)
            break;
        // Searched from the label without stopping at a line end, since the call text may span
        // lines. The 8 below is the length of " depth: ". A label without a depth ends the
        // copying.
        const std::size_t label = text.find(" depth: ", at);
        if (label == std::string_view::npos)
            break;
        std::size_t digit = label + 8;
        int n = 0;
        // No call nests a million deep: longer numbers stop growing.
        while (digit < text.size() && text[digit] >= '0' && text[digit] <= '9') {
            if (n < 1000000)
                n = n * 10 + (text[digit] - '0');
            ++digit;
        }
        depth = n;
        const std::size_t eol = text.find('\n', digit);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        // The line feed takes the place of the cut label, so the words on either side of it do not
        // run together.
        if (depth <= max_depth)
            out += '\n';
    }
    return out;
}

}  // namespace

std::string own_text(std::string_view text)
{
    // With labels "begin f($1) depth: 2" and "end f($1) depth: 1", the text between them is
    // dropped and copying resumes after the second.
    return text_to_depth(text, 1);
}

std::string without_call_labels(std::string_view text)
{
    // No depth can exceed the maximum, so only the labels themselves are cut.
    return text_to_depth(text, std::numeric_limits<int>::max());
}

std::string strip_comments(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool quoted = false, comment = false;
    for (char c : text) {
        if (comment) {
            // The line feed that ends a comment is kept, as it still separates the words of two
            // lines.
            if (c == '\n') {
                comment = false;
                out += c;
            }
            continue;
        }
        // A line feed also ends a quote, so an unpaired quote mark hides "#" only up to the end of
        // its own line.
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n')
            quoted = false;
        else if (c == '#' && !quoted) {
            comment = true;
            continue;
        }
        out += c;
    }
    return out;
}

std::string collapse_whitespace(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        if (generator::is_space(c)) {
            // A blank is only remembered here and written when another character follows, which
            // drops trailing whitespace; leading whitespace is dropped because `out` is still
            // empty.
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

namespace {

// The first name directly followed by "(" outside quotes, other than "if".
std::string first_call(std::string_view text)
{
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '(' && !quoted) {
            std::size_t start = i;
            // Walks back from the "(" over the name. A parenthesis after a blank or an operator
            // gives an empty name and is passed over, so "if (a)" is no call. The cast is needed
            // because std::isalnum is undefined for negative values.
            while (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_'))
                --start;
            const std::string_view name = text.substr(start, i - start);
            if (!name.empty() && name != "if" && !std::isdigit(static_cast<unsigned char>(name[0])))
                return std::string(name);
        }
    }
    return {};
}

}  // namespace

void for_each_statement(std::string_view text,
                        const std::function<void(const std::string&, const std::vector<Block>&)>& fn)
{
    std::vector<Block> blocks;
    // The block closed last, from which an "else" takes its kind and header. Blocks nested in an
    // if overwrite it, but the if's own "}" comes later and sets it again.
    Block last_closed{Block::If, ""};

    std::string current;
    int set_depth = 0;
    bool quoted = false;
    for (char c : text) {
        // Tested before everything else, so braces and semicolons in a quoted name are plain text.
        if (quoted || c == '"') {
            if (c == '"')
                quoted = !quoted;
            current += c;
            continue;
        }
        // Inside a set only braces matter, and even a ";" is copied. In "allow a b:file { read
        // write };" the text before "{" is no block header, so the depth goes to 1, back to 0 at
        // "}", and the ";" then ends the statement.
        if (set_depth > 0) {
            current += c;
            set_depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            continue;
        }
        if (c == '{') {
            const std::string header = collapse_whitespace(current);
            if (header == "require") {
                blocks.push_back({Block::Require, header});
            } else if (header == "optional") {
                blocks.push_back({Block::Optional, header});
            } else if (header == "else") {
                Block part = last_closed;
                if (part.kind == Block::Optional)
                    part.kind = Block::OptionalElse;
                else if (part.kind == Block::If)
                    part.kind = Block::IfElse;
                blocks.push_back(std::move(part));
            } else if ((header.starts_with("if ") || header.starts_with("if(")) && header.ends_with(")")) {
                blocks.push_back({Block::If, header});
            } else {
                current += c;
                set_depth = 1;
                continue;
            }
            current.clear();
        } else if (c == '}') {
            // A "}" with no open block is ignored. Text in front of a "}" that no ";" has ended is
            // discarded, as is such text at the end of the input.
            if (!blocks.empty()) {
                last_closed = blocks.back();
                blocks.pop_back();
            }
            current.clear();
        } else if (c == ';') {
            const std::string stmt = collapse_whitespace(current);
            current.clear();
            // Skips the empty statements that stray semicolons leave. `stmt` and `blocks` are
            // passed by reference and change after the call, so `fn` must copy what it wants to
            // keep.
            if (!stmt.empty())
                fn(stmt, blocks);
        } else {
            current += c;
        }
    }
}

Analysis analyse_expansion(std::string_view raw)
{
    // Labels must be cut before comments: they begin with "#", so strip_comments would remove
    // their first line and leave the rest of a call text that spans lines behind as if it were
    // policy.
    const std::string text = strip_comments(text_to_depth(raw, std::numeric_limits<int>::max()));
    Analysis analysis;
    // Looks at the whole text, require and optional blocks included.
    analysis.undefined_call = first_call(text);

    // Blocks: require blocks are skipped; optional blocks (with their else
    // part) only count for the uses; if/else blocks of booleans and tunables
    // are read through.
    for_each_statement(text, [&](const std::string& stmt, const std::vector<Block>& blocks) {
        // Any enclosing block counts, not just the innermost: a require inside an optional is
        // both. Naming the same kind twice tests for that kind alone.
        const auto inside = [&](Block::Kind a, Block::Kind b) {
            return std::any_of(blocks.begin(), blocks.end(), [&](const Block& k) { return k.kind == a || k.kind == b; });
        };
        const bool optional = inside(Block::Optional, Block::OptionalElse);
        if (!inside(Block::Require, Block::Require)) {
            handle_statement(stmt, optional, analysis);
            return;
        }
        // Requirements never reach handle_statement, so a "type" here is not taken for a
        // declaration and parameters here are not noted.
        std::string_view rest;
        const std::string_view keyword = first_word(stmt, rest);
        if (is_level_statement(keyword))
            analysis.uses_levels = true;  // "sensitivity s0;" required
        else if (keyword == "attribute")
            add_names(rest, analysis.attributes);
        else if (!optional)
            add_required(stmt, analysis.required);
    });
    return analysis;
}

}  // namespace catalogue
