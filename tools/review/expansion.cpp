/*
 * Turns the text of an expanded interface call into grants, requirements and the conditions they
 * stand under. read_expansion() drives the work: read_statements() cleans the text and tags each
 * statement with its enclosing blocks, then each statement is taken as a requirement, counted as a
 * declaration or handed to read_rule(), which picks a reader by keyword. Those that read name sets
 * share a token position that read_set() moves forward, and they refuse a rule with tokens left
 * over. Conditions of if blocks go through a recursive descent parser that yields shared constant
 * trees, or null for text it cannot read.
 */
#include "tools/review/expansion.h"

#include "generator/chars.h"
#include "tools/catalogue/statements.h"

#include <algorithm>

namespace review {

// ---------------------------------------------------------------- conditions

std::string Condition::canonical() const
{
    // Every operator gets its own parentheses, so spacing and redundant parentheses in the source
    // do not show: "a && !b" and "(a)&&(!b)" both give "(and (a) (not (b)))". Operand order is
    // kept, so "b && a" gives a different text.
    switch (op) {
    case Op::Name: return "(" + name + ")";
    case Op::Not: return "(not " + left->canonical() + ")";
    case Op::And: return "(and " + left->canonical() + " " + right->canonical() + ")";
    case Op::Or: return "(or " + left->canonical() + " " + right->canonical() + ")";
    case Op::Xor: return "(xor " + left->canonical() + " " + right->canonical() + ")";
    case Op::Eq: return "(eq " + left->canonical() + " " + right->canonical() + ")";
    case Op::Neq: return "(neq " + left->canonical() + " " + right->canonical() + ")";
    }
    return {};
}

// Appends each name once, in order of first appearance: "a && (b || a)" adds a, then b. Names
// already in the vector are kept and not added again.
void Condition::booleans(std::vector<std::string>& names) const
{
    if (op == Op::Name) {
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
        return;
    }
    // Every operator has a left operand; `right` is null for Not.
    left->booleans(names);
    if (right)
        right->booleans(names);
}

bool Condition::evaluate(const std::function<bool(const std::string&)>& state) const
{
    // And and Or stop early, so `state` may not be asked about every name. Xor and Neq give the
    // same truth value but stay separate operators, since they bind differently and canonical()
    // writes them differently.
    switch (op) {
    case Op::Name: return state(name);
    case Op::Not: return !left->evaluate(state);
    case Op::And: return left->evaluate(state) && right->evaluate(state);
    case Op::Or: return left->evaluate(state) || right->evaluate(state);
    case Op::Xor: return left->evaluate(state) != right->evaluate(state);
    case Op::Eq: return left->evaluate(state) == right->evaluate(state);
    case Op::Neq: return left->evaluate(state) != right->evaluate(state);
    }
    return false;
}

namespace {

// Recursive descent with the precedence of the policy compiler, lowest
// first: ||, ^, &&, !, then == and !=.
class ConditionParser {
public:
    // Splits the text without judging it: a character that starts no word or two-character
    // operator becomes a token of its own, which is how "^", "!" and parentheses arrive. A stray
    // one is refused later by the parser: "a&b" becomes three tokens and parsing stops at "&".
    explicit ConditionParser(std::string_view text)
    {
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == ' ' || c == '\t' || c == '\n') {
                ++i;
            } else if (generator::is_word_char(c)) {
                std::size_t j = i;
                while (j < text.size() && generator::is_word_char(text[j]))
                    ++j;
                tokens_.emplace_back(text.substr(i, j - i));
                i = j;
            } else if (i + 1 < text.size() &&
                       (text.substr(i, 2) == "&&" || text.substr(i, 2) == "||" || text.substr(i, 2) == "==" ||
                        text.substr(i, 2) == "!=")) {
                tokens_.emplace_back(text.substr(i, 2));
                i += 2;
            } else {
                tokens_.emplace_back(1, c);
                ++i;
            }
        }
    }

    // Good for one call per parser, as the position is not reset. Empty text gives null too,
    // because a name is expected where the tokens end.
    std::shared_ptr<const Condition> parse()
    {
        // Trees are walked recursively: longer expressions than any policy
        // writes are refused.
        if (tokens_.size() > kLongest)
            return nullptr;
        auto expr = parse_binary(0);
        // Leftover tokens mean the text is more than one expression, as in "a b" or "a)".
        if (!expr || pos_ != tokens_.size())
            return nullptr;
        return expr;
    }

private:
    using Ptr = std::shared_ptr<const Condition>;

    static Ptr make(Condition::Op op, Ptr left, Ptr right = nullptr, std::string name = {})
    {
        auto c = std::make_shared<Condition>();
        c->op = op;
        c->left = std::move(left);
        c->right = std::move(right);
        c->name = std::move(name);
        return c;
    }

    bool next_is(std::string_view t) const { return pos_ < tokens_.size() && tokens_[pos_] == t; }

    // Nesting deeper than any policy writes is refused, so that the
    // recursion stays bounded whatever the text.
    static constexpr int kDeepest = 64;
    // The depth limit does not see chains such as "a || b || c", which are built in a loop yet
    // grow one tree level per operator. With 512 tokens such a chain has at most 256 names, so 255
    // levels.
    static constexpr std::size_t kLongest = 512;
    // Counts a level for as long as it is in scope, so every early return gives the level back. A
    // parenthesis costs two levels, one here in parse_primary() and one in the parse_not() inside
    // it: 31 plain nested pairs around a name pass and 32 are refused.
    struct Depth {
        int& d;
        explicit Depth(int& depth) : d(++depth) {}
        ~Depth() { --d; }
    };
    int depth_ = 0;

    // Levels 0 to 2: ||, ^, &&, each left-associative.
    Ptr parse_binary(int level)
    {
        // The array index is the level, so the order of the entries is the precedence. Level 3 has
        // no entry and goes on to parse_not().
        static const std::pair<const char*, Condition::Op> kLevels[] = {
            {"||", Condition::Op::Or}, {"^", Condition::Op::Xor}, {"&&", Condition::Op::And}};
        if (level == 3)
            return parse_not();
        Ptr left = parse_binary(level + 1);
        // The right operand is read one level higher, so tighter operators group first and equal
        // ones lean left: "a || b && c" gives "(or (a) (and (b) (c)))", and "a || b || c" gives
        // "(or (or (a) (b)) (c))".
        while (left && next_is(kLevels[level].first)) {
            ++pos_;
            Ptr right = parse_binary(level + 1);
            if (!right)
                return nullptr;
            left = make(kLevels[level].second, left, right);
        }
        return left;
    }

    Ptr parse_not()
    {
        const Depth depth(depth_);
        if (depth_ > kDeepest)
            return nullptr;
        // The operand is read by parse_not() itself, which also takes comparisons, so "!a == b"
        // means "!(a == b)".
        if (next_is("!")) {
            ++pos_;
            Ptr operand = parse_not();
            return operand ? make(Condition::Op::Not, operand) : nullptr;
        }
        Ptr left = parse_primary();
        while (left && (next_is("==") || next_is("!="))) {
            const Condition::Op op = next_is("==") ? Condition::Op::Eq : Condition::Op::Neq;
            ++pos_;
            // A "!" on the right takes the rest of the comparison with it: "a == !b == c" gives
            // "(eq (a) (not (eq (b) (c))))". Without one, only a primary is read and the loop
            // continues to the left: "a == b != c" gives "(neq (eq (a) (b)) (c))".
            Ptr right = next_is("!") ? parse_not() : parse_primary();
            if (!right)
                return nullptr;
            left = make(op, left, right);
        }
        return left;
    }

    Ptr parse_primary()
    {
        if (pos_ >= tokens_.size())
            return nullptr;
        if (next_is("(")) {
            const Depth depth(depth_);
            if (depth_ > kDeepest)
                return nullptr;
            ++pos_;
            Ptr inner = parse_binary(0);
            if (!inner || !next_is(")"))
                return nullptr;
            ++pos_;
            return inner;
        }
        const std::string& t = tokens_[pos_];
        // Operators and stray characters are tokens as well; this check keeps them from being
        // taken as names, so "a &&" and "a && || b" are refused.
        if (t.empty() || !std::all_of(t.begin(), t.end(), generator::is_word_char))
            return nullptr;
        ++pos_;
        return make(Condition::Op::Name, nullptr, nullptr, t);
    }

    std::vector<std::string> tokens_;
    std::size_t pos_ = 0;
};

}  // namespace

std::shared_ptr<const Condition> parse_condition(std::string_view text)
{
    return ConditionParser(text).parse();
}

// ---------------------------------------------------------------- statements

namespace {


// The branch of an "if (...)" block header, or of its else part.
Branch branch_of(const catalogue::Block& block)
{
    // For "if (a && b)" the parser gets "(a && b)" and `text` becomes "a && b": the first and last
    // characters are dropped as the outer parentheses. A condition that cannot be parsed is null,
    // but its text is still kept.
    std::string_view expr = block.header;
    // An else part with no if before it has no header.
    if (expr.starts_with("if"))
        expr.remove_prefix(2);
    while (!expr.empty() && expr.front() == ' ')
        expr.remove_prefix(1);
    Branch b;
    b.condition = parse_condition(expr);
    b.text = expr.size() >= 2 ? std::string(expr.substr(1, expr.size() - 2)) : std::string(expr);
    // An else part carries the same condition as its if, with `when` false, so its statements hold
    // when the condition does not.
    b.when = block.kind == catalogue::Block::If;
    return b;
}

}  // namespace

std::vector<Statement> read_statements(std::string_view expansion)
{
    const std::string text = catalogue::strip_comments(catalogue::without_call_labels(expansion));
    std::vector<Statement> statements;
    std::map<std::string, Branch> branches;  // by header: parsed once
    catalogue::for_each_statement(text, [&](const std::string& stmt, const std::vector<catalogue::Block>& blocks) {
        Statement s;
        const std::size_t blank = stmt.find(' ');
        // A statement without a blank is all keyword: substr() with npos takes the whole of it,
        // and the operands stay empty.
        s.keyword = stmt.substr(0, blank);
        s.operands = blank == std::string::npos ? std::string() : stmt.substr(blank + 1);
        // The enclosing blocks add up: a statement in an optional block nested in another gets an
        // optional count of 2, and nested ifs each add a branch in the order the blocks are
        // listed.
        for (const catalogue::Block& block : blocks) {
            switch (block.kind) {
            case catalogue::Block::Require: s.required = true; break;
            case catalogue::Block::Optional: ++s.context.optional; break;
            case catalogue::Block::OptionalElse: s.context.optional_else = true; break;
            case catalogue::Block::If:
            case catalogue::Block::IfElse: {
                // The suffix keeps an else part apart from its if in the cache. Both have the same
                // header but differ in `when`, so a shared entry would give one of them the wrong
                // side.
                const std::string key = block.header + (block.kind == catalogue::Block::If ? "" : "\1");
                auto it = branches.find(key);
                if (it == branches.end())
                    it = branches.emplace(key, branch_of(block)).first;
                s.context.branches.push_back(it->second);
                break;
            }
            }
        }
        statements.push_back(std::move(s));
    });
    return statements;
}

// ---------------------------------------------------------------- rules

const char* keyword_of(GrantKind kind)
{
    // "allow" stands for two kinds, so the keyword alone does not tell them apart. Other has no
    // keyword here because read_rule() puts the whole statement, keyword included, into the
    // grant's permission.
    switch (kind) {
    case GrantKind::Allow: return "allow";
    case GrantKind::AuditAllow: return "auditallow";
    case GrantKind::DontAudit: return "dontaudit";
    case GrantKind::NeverAllow: return "neverallow";
    case GrantKind::TypeTransition: return "type_transition";
    case GrantKind::TypeChange: return "type_change";
    case GrantKind::TypeMember: return "type_member";
    case GrantKind::Attribute: return "typeattribute";
    case GrantKind::RoleTypes: return "role";
    case GrantKind::RoleAttribute: return "roleattribute";
    case GrantKind::RoleAllow: return "allow";
    case GrantKind::RoleTransition: return "role_transition";
    case GrantKind::Other: return "";
    }
    return "";
}

namespace {

// A set of names as the policy language writes it: a name, "*", "~SET" or
// "{ a b -c }" (nested braces flattened).
struct NameSet {
    std::vector<std::string> names;   // empty with `all`
    std::vector<std::string> except;
    bool all = false;
};

// Looks at whole punctuation tokens and the first character only. It keeps exclusions ("-c") and
// quoted object names out of places where a name is expected.
bool plain_name(const std::string& t)
{
    return !t.empty() && t != "{" && t != "}" && t != ":" && t != "~" && t != "*" && t != "," && t[0] != '-' &&
           t[0] != '"';
}

// Reads one set at `pos` and leaves `pos` behind it. After a false return both `pos` and `set` may
// be half changed, so the caller has to give up the rule.
bool read_set(const std::vector<std::string>& tokens, std::size_t& pos, NameSet& set)
{
    if (pos >= tokens.size())
        return false;
    const std::string& first = tokens[pos];
    if (first == "~") {
        ++pos;
        NameSet inner;
        // A complement of a complement is no set the policy language writes.
        if (pos < tokens.size() && tokens[pos] == "~")
            return false;
        // Only a plain list can be complemented: "~{ a b }" becomes all except a and b, while "~*"
        // and "~{ a -b }" are refused.
        if (!read_set(tokens, pos, inner) || inner.all || !inner.except.empty())
            return false;
        set.all = true;
        set.except = std::move(inner.names);
        return true;
    }
    if (first == "*") {
        ++pos;
        set.all = true;
        return true;
    }
    if (first != "{") {
        if (!plain_name(first))
            return false;
        set.names.push_back(first);
        ++pos;
        return true;
    }
    // The depth is there to find the closing brace; inner braces leave no trace: "{ a { b c } -d
    // }" gives the names a, b, c and the exception d.
    int depth = 0;
    for (; pos < tokens.size(); ++pos) {
        const std::string& t = tokens[pos];
        if (t == "{") {
            ++depth;
        } else if (t == "}") {
            if (--depth == 0) {
                ++pos;
                // A set needs something to include, so "{ }" and "{ -a }" are refused.
                return set.all || !set.names.empty();
            }
        } else if (t == "*") {
            set.all = true;
        } else if (t[0] == '-' && t.size() > 1) {
            set.except.push_back(t.substr(1));
        } else if (t == "," ) {
            continue;
        } else if (!plain_name(t)) {
            return false;
        } else if (std::find(set.names.begin(), set.names.end(), t) == set.names.end()) {
            set.names.push_back(t);
        }
    }
    // The tokens ran out before the outer brace was closed.
    return false;
}

// The members to write one grant for: each name, or "*" for a set of all.
std::vector<std::string> members(const NameSet& set)
{
    // `all` wins over names read beside it: "{ a * }" gives just "*". The exceptions are not
    // applied here; add_grant() hands them on.
    return set.all ? std::vector<std::string>{"*"} : set.names;
}

// "SOURCES TARGETS:CLASSES" at the start of the tokens.
struct Head {
    NameSet sources, targets, classes;
};

bool read_head(const std::vector<std::string>& tokens, std::size_t& pos, Head& head, bool with_class = true)
{
    if (!read_set(tokens, pos, head.sources) || !read_set(tokens, pos, head.targets))
        return false;
    if (!with_class)
        return true;
    if (pos >= tokens.size() || tokens[pos] != ":")
        return false;
    ++pos;
    // Classes have to be listed by name, as a grant is written for each one: "*", "~file" and "{
    // file -dir }" are refused here.
    return read_set(tokens, pos, head.classes) && !head.classes.all && head.classes.except.empty();
}

template <class Fn>
void for_each_triple(const Head& head, Fn fn)
{
    // Without classes the function still runs once per pair, with an empty class, which the role
    // rules rely on. "{ a b } c:{ file dir }" gives a c file, a c dir, b c file, b c dir, in that
    // order.
    for (const std::string& s : members(head.sources))
        for (const std::string& t : members(head.targets))
            for (const std::string& c : head.classes.names.empty() ? std::vector<std::string>{""} : head.classes.names)
                fn(s, t, c);
}

GrantKind av_kind(std::string_view keyword)
{
    // Whatever is not one of the first three counts as neverallow, so the caller must have checked
    // the keyword, as read_rule() does.
    return keyword == "allow"        ? GrantKind::Allow
           : keyword == "auditallow" ? GrantKind::AuditAllow
           : keyword == "dontaudit"  ? GrantKind::DontAudit
                                     : GrantKind::NeverAllow;
}

GrantKind transition_kind(std::string_view keyword)
{
    return keyword == "type_transition" ? GrantKind::TypeTransition
           : keyword == "type_change"   ? GrantKind::TypeChange
                                        : GrantKind::TypeMember;
}

// One grant of `g`'s kind for a source, target and class of `head`.
void add_grant(Expansion& out, Grant g, const Head& head, const std::string& s, const std::string& t,
               const std::string& c)
{
    g.source = s;
    g.target = t;
    g.objclass = c;
    // The exceptions go with every grant of the rule: "{ a b -c }" as source gives grants for a
    // and for b, each with c as an exception. Whoever reads a grant has to take them into account.
    g.source_except = head.sources.except;
    g.target_except = head.targets.except;
    out.grants.push_back(std::move(g));
}

// "allow ROLES ROLES".
bool read_role_allow(const std::vector<std::string>& tokens, Grant base, Expansion& out)
{
    std::size_t pos = 0;
    Head head;
    if (!read_head(tokens, pos, head, false) || pos != tokens.size())
        return false;
    base.kind = GrantKind::RoleAllow;
    for_each_triple(head, [&](const std::string& s, const std::string& t, const std::string&) {
        add_grant(out, base, head, s, t, "");
    });
    return true;
}

// allow, auditallow, dontaudit, neverallow: a grant per permission, or one
// for all permissions ("*", "~{...}").
bool read_access_rule(const std::vector<std::string>& tokens, Grant base, Expansion& out)
{
    std::size_t pos = 0;
    Head head;
    NameSet perms;
    // The whole rule is read before the first grant is added, so a refused rule leaves nothing
    // behind in `out`.
    if (!read_head(tokens, pos, head) || !read_set(tokens, pos, perms) || pos != tokens.size())
        return false;
    for_each_triple(head, [&](const std::string& s, const std::string& t, const std::string& c) {
        // "*" or "~{ write }" cannot be listed without the policy, so it stays one grant with
        // all_perms set, an empty permission and write, in the second case, as the exception. "{
        // read write }" gives two grants.
        if (perms.all) {
            Grant g = base;
            g.all_perms = true;
            g.except = perms.except;
            add_grant(out, std::move(g), head, s, t, c);
            return;
        }
        for (const std::string& p : perms.names) {
            Grant g = base;
            g.perm = p;
            add_grant(out, std::move(g), head, s, t, c);
        }
    });
    return true;
}

// type_transition, type_change, type_member: the new type, and the object
// name of a named transition.
bool read_type_rule(const std::vector<std::string>& tokens, Grant base, Expansion& out)
{
    std::size_t pos = 0;
    Head head;
    if (!read_head(tokens, pos, head) || pos >= tokens.size() || !plain_name(tokens[pos]))
        return false;
    // The permission field holds the new type: "type_transition a_t b_t:process c_t" gives source
    // a_t, target b_t, class process and permission c_t. A following token that starts with a
    // quote is stored as it stands, quote included.
    base.perm = tokens[pos++];
    if (pos < tokens.size() && tokens[pos][0] == '"')
        base.name = tokens[pos++];
    if (pos != tokens.size())
        return false;
    for_each_triple(head, [&](const std::string& s, const std::string& t, const std::string& c) {
        add_grant(out, base, head, s, t, c);
    });
    return true;
}

// typeattribute, roleattribute: NAME ATTRIBUTE, ATTRIBUTE ...
bool read_attribute_rule(const std::vector<std::string>& tokens, Grant base, Expansion& out)
{
    if (tokens.size() < 2 || !plain_name(tokens[0]))
        return false;
    base.source = tokens[0];
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (tokens[i] == ",")
            continue;
        if (!plain_name(tokens[i]))
            return false;
        // Each attribute becomes a grant of its own, with the attribute in the permission field:
        // "typeattribute a_t x, y" gives a_t with x and a_t with y.
        Grant g = base;
        g.perm = tokens[i];
        out.grants.push_back(std::move(g));
    }
    return true;
}

// "role ROLE types TYPES".
bool read_role_types(const std::vector<std::string>& tokens, Grant base, Expansion& out)
{
    // read_rule() has already checked that there are at least three tokens and that the second is
    // "types"; reading tokens[0] and starting at 2 depend on that.
    std::size_t pos = 2;
    NameSet types;
    if (!plain_name(tokens[0]) || !read_set(tokens, pos, types) || types.all)
        return false;
    // "role r types a, b" lists more types after commas.
    while (pos + 1 < tokens.size() && tokens[pos] == "," && plain_name(tokens[pos + 1])) {
        types.names.push_back(tokens[pos + 1]);
        pos += 2;
    }
    if (pos != tokens.size())
        return false;
    base.kind = GrantKind::RoleTypes;
    base.source = tokens[0];
    for (const std::string& t : types.names) {
        Grant g = base;
        g.perm = t;
        out.grants.push_back(std::move(g));
    }
    return true;
}

// "role_transition ROLES TYPES[:CLASSES] ROLE".
bool read_role_transition(const std::vector<std::string>& tokens, Grant base, Expansion& out)
{
    std::size_t pos = 0;
    Head head;
    if (!read_set(tokens, pos, head.sources) || !read_set(tokens, pos, head.targets))
        return false;
    // The class is optional; without one the grant gets an empty class.
    if (pos < tokens.size() && tokens[pos] == ":") {
        ++pos;
        if (!read_set(tokens, pos, head.classes))
            return false;
    }
    // Exactly one token must be left, the new role, which goes into the permission field.
    if (pos + 1 != tokens.size() || !plain_name(tokens[pos]))
        return false;
    base.kind = GrantKind::RoleTransition;
    base.perm = tokens[pos];
    for_each_triple(head, [&](const std::string& s, const std::string& t, const std::string& c) {
        add_grant(out, base, head, s, t, c);
    });
    return true;
}

bool read_rule(const Statement& stmt, std::size_t context, Expansion& out)
{
    const std::vector<std::string> tokens = catalogue::tokenize_statement(stmt.operands, true);
    const std::string& kw = stmt.keyword;
    Grant base;
    base.context = context;
    // An access rule has a colon before its class, so an allow without one is between roles:
    // "allow a_r b_r". This test must come before the general one for allow below.
    if (kw == "allow" && stmt.operands.find(':') == std::string::npos)
        return read_role_allow(tokens, base, out);
    if (kw == "allow" || kw == "auditallow" || kw == "dontaudit" || kw == "neverallow") {
        base.kind = av_kind(kw);
        return read_access_rule(tokens, base, out);
    }
    if (kw == "type_transition" || kw == "type_change" || kw == "type_member") {
        base.kind = transition_kind(kw);
        return read_type_rule(tokens, base, out);
    }
    if (kw == "typeattribute" || kw == "roleattribute") {
        base.kind = kw == "typeattribute" ? GrantKind::Attribute : GrantKind::RoleAttribute;
        return read_attribute_rule(tokens, base, out);
    }
    if (kw == "role" && tokens.size() >= 3 && tokens[1] == "types")
        return read_role_types(tokens, base, out);
    if (kw == "role_transition")
        return read_role_transition(tokens, base, out);
    // What no reader handles is kept word for word as a grant of kind Other, so it still shows up:
    // "permissive a_t" becomes the permission text "permissive a_t".
    base.kind = GrantKind::Other;
    base.perm = kw + (stmt.operands.empty() ? "" : " " + stmt.operands);
    out.grants.push_back(std::move(base));
    return true;
}

// A role statement declares only when its operands are a single word: "role a_r" is counted, while
// "role a_r types b_t" has a blank and goes on to read_rule().
bool is_declaration(const Statement& stmt)
{
    const std::string& kw = stmt.keyword;
    return kw == "type" || kw == "attribute" || kw == "attribute_role" || kw == "typealias" || kw == "bool" ||
           kw == "user" || kw == "sensitivity" || kw == "category" ||
           (kw == "role" && stmt.operands.find(' ') == std::string::npos);
}

void read_requirement(const Statement& stmt, Expansion& out)
{
    const bool optional = stmt.context.optional > 0 || stmt.context.optional_else;
    const std::vector<std::string> tokens = catalogue::tokenize_statement(stmt.operands, true);
    if (stmt.keyword == "class") {
        if (tokens.empty())
            return;
        // "class file { read write }" gives the class file and then the permissions read and
        // write, each with file as its class. The braces drop out through plain_name().
        out.required.push_back({"class", tokens[0], "", optional});
        for (std::size_t i = 1; i < tokens.size(); ++i)
            if (plain_name(tokens[i]))
                out.required.push_back({"permission", tokens[i], tokens[0], optional});
        return;
    }
    // An attribute_role requirement is filed as a role. Keywords beyond the four kinds tested next
    // add nothing to the result.
    const std::string kind = stmt.keyword == "attribute_role" ? "role" : stmt.keyword;
    if (kind != "type" && kind != "attribute" && kind != "role" && kind != "bool")
        return;
    for (const std::string& t : tokens)
        if (plain_name(t))
            out.required.push_back({kind, t, "", optional});
}

// Conditions are compared by their text and side, not by their trees, so "a && b" and "b && a" are
// two contexts. The nesting order of the branches counts as well.
bool same_context(const Context& a, const Context& b)
{
    if (a.optional != b.optional || a.optional_else != b.optional_else || a.branches.size() != b.branches.size())
        return false;
    for (std::size_t i = 0; i < a.branches.size(); ++i)
        if (a.branches[i].text != b.branches[i].text || a.branches[i].when != b.branches[i].when)
            return false;
    return true;
}

}  // namespace

Expansion read_expansion(std::string_view expansion)
{
    Expansion out;
    // Context 0 is the empty one, so statements outside any block find it first.
    out.contexts.emplace_back();
    for (const Statement& stmt : read_statements(expansion)) {
        // Requirements are taken out before the declaration test, because "type a_t" inside a
        // require block has the form of a declaration but declares nothing.
        if (stmt.required) {
            read_requirement(stmt, out);
            continue;
        }
        if (is_declaration(stmt)) {
            ++out.declarations;
            continue;
        }
        // Each distinct context is stored once and grants refer to it by position, so entries must
        // not be reordered or removed afterwards.
        std::size_t context = 0;
        while (context < out.contexts.size() && !same_context(out.contexts[context], stmt.context))
            ++context;
        if (context == out.contexts.size())
            out.contexts.push_back(stmt.context);
        // A rule that cannot be read is kept as text and does not stop the rest from being read.
        if (!read_rule(stmt, context, out))
            out.unreadable.push_back(stmt.keyword + " " + stmt.operands);
    }
    return out;
}

}  // namespace review
