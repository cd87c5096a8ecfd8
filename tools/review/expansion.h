// The policy statements of one module line as m4 expanded it: every rule
// the line puts into the module, with the blocks it stands in (optional
// blocks, boolean conditionals), and the names its require blocks need.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace review {

// A boolean expression of a conditional ("a && !b").
struct Condition {
    enum class Op { Name, Not, And, Or, Xor, Eq, Neq };
    Op op = Op::Name;
    std::string name;
    std::shared_ptr<const Condition> left, right;

    // Prefix form as in CIL: "(and (a) (not (b)))".
    std::string canonical() const;
    void booleans(std::vector<std::string>& names) const;
    bool evaluate(const std::function<bool(const std::string&)>& state) const;
};

// Parses the expression of "if (...)" (without the parentheses); nothing
// when it is not a well-formed expression of booleans.
std::shared_ptr<const Condition> parse_condition(std::string_view text);

// One enclosing conditional block of a statement.
struct Branch {
    std::string text;  // the expression as written, whitespace collapsed
    std::shared_ptr<const Condition> condition;  // empty when unreadable
    bool when = true;  // true: the if part; false: the else part
};

// Where a statement stands.
struct Context {
    int optional = 0;            // depth of enclosing optional blocks
    bool optional_else = false;  // in the else part of an optional block
    std::vector<Branch> branches;

    bool conditional() const { return !branches.empty(); }
};

// One statement, whitespace collapsed, without its ";".
struct Statement {
    std::string keyword;
    std::string operands;
    Context context;
    bool required = false;  // stands in a require block
};

// Splits an expansion into statements, with their blocks. The call labels
// of the interface wrapper and m4 comments are left out first.
std::vector<Statement> read_statements(std::string_view expansion);

enum class GrantKind {
    Allow,
    AuditAllow,
    DontAudit,
    NeverAllow,
    TypeTransition,
    TypeChange,
    TypeMember,
    Attribute,      // typeattribute TYPE ATTRIBUTE
    RoleTypes,      // role ROLE types TYPE
    RoleAttribute,  // roleattribute ROLE ATTRIBUTE
    RoleAllow,      // allow ROLE ROLE
    RoleTransition,
    Other,          // any other rule, kept as written
};

// The keyword a kind is written with.
const char* keyword_of(GrantKind kind);

// One rule of a line at the finest grain: one source, target, class and
// permission (or new type, attribute, role).
struct Grant {
    GrantKind kind = GrantKind::Allow;
    std::string source;    // type, attribute or set as written ("self" stays "self")
    std::string target;
    std::string objclass;
    std::string perm;      // permission; new type of a transition; attribute; type of a role; text of Other
    std::string name;      // object name of a name transition, quoted
    std::size_t context = 0;  // index into Expansion::contexts

    // A permission set written "*" or "~{ ... }": it stands for the
    // permissions the module declares for the class (minus `except`), to be
    // filled in once they are known.
    bool all_perms = false;
    std::vector<std::string> except;

    // Types a set with exclusions leaves out ("{ file_type -shadow_t }").
    std::vector<std::string> source_except, target_except;
};

// A name that a require block asks the policy for.
struct Requirement {
    std::string kind;  // "type", "attribute", "role", "bool", "class", "permission"
    std::string name;  // for "permission": the permission
    std::string objclass;  // for "permission": its class
    bool optional = false;  // the require block stands in an optional block
};

struct Expansion {
    std::vector<Grant> grants;
    std::vector<Context> contexts;  // contexts[0] is the top level
    std::vector<Requirement> required;
    std::size_t declarations = 0;   // type, attribute, bool ... statements
    std::vector<std::string> unreadable;  // rules whose operands could not be read
};

// Reads the statements of an expanded module line into its rules.
Expansion read_expansion(std::string_view expansion);

}  // namespace review
