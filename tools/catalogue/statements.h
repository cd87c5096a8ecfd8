// Policy statements of one expanded interface body.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

// One allow rule with a single subject, target and class.
struct Rule {
    std::string subject;
    std::string target;
    std::string objclass;
    std::vector<std::string> perms;  // each once, in the order of the text

    bool operator==(const Rule&) const = default;
};

// A class and the permissions that statements use with it.
struct ClassUse {
    std::string objclass;
    std::vector<std::string> perms;  // each once, in the order of the text

    bool operator==(const ClassUse&) const = default;
};

// A type_transition, type_change or type_member statement with a single
// source, target and class.
struct Transition {
    std::string kind;  // "type_transition", "type_change" or "type_member"
    std::string source;
    std::string target;
    std::string objclass;
    std::string result;  // the new type
    std::string name;    // the object name of a name transition, else ""

    bool operator==(const Transition&) const = default;
};

// How the body uses a parameter $N (bits).
enum ParamUse : unsigned {
    kUsedAsType = 1,   // subject, target or new type of a rule, first operand of typeattribute
    kUsedAsClass = 2,  // class of a rule or transition
    kUsedOtherwise = 4,
};

struct Analysis {
    // The allow rules outside require and optional blocks (statements of
    // if/else blocks included), type, class and subject sets split into one
    // rule each, in text order.
    std::vector<Rule> rules;
    // Every class and permission of the access-vector statements (allow,
    // auditallow, dontaudit, neverallow, whatever their subject) outside
    // require blocks, optional blocks included: what a module that holds the
    // expansion must declare. In order of first use.
    std::vector<ClassUse> uses;
    // Types, booleans and roles that the require blocks outside optional
    // blocks name: what the policy must hold for a call to install.
    // (Attributes are left out: a binary policy keeps only some of them.)
    std::vector<std::string> required;
    // Every type rule outside require blocks, optional blocks included
    // (what a module that holds the expansion gets), sets split.
    std::vector<Transition> transitions;
    // The body uses MLS or MCS levels or ranges (range_transition, a level
    // or category requirement ...).
    bool uses_levels = false;
    // Attributes that the body gives the caller ("typeattribute $1 a, b;"),
    // optional blocks included: the caller gets their type rules too.
    std::vector<std::string> caller_attributes;
    // Attributes that the require blocks (optional ones included) name.
    std::vector<std::string> attributes;
    // Uses of each parameter $N (N = 1..9) outside require blocks: or-ed ParamUse bits.
    std::map<int, unsigned> param_uses;
    // The body declares something (type, attribute, role, boolean, alias,
    // user) or makes a domain permissive.
    bool declares = false;
    // A call that m4 left as it was ("files_search_pids($1)"): the body
    // calls an interface or macro that the headers do not define, and the
    // compiler would stop at it. The first such name, or "".
    std::string undefined_call;
    std::size_t other_statements = 0;     // statements of other kinds (type_transition, role, ...)
    std::size_t unreadable_rules = 0;     // access-vector rules with ~, *, exclusions or malformed parts
};

// The words of one statement, and each of "{", "}", ":", "~", "*" alone.
// With quoted_names_and_commas, a quoted file name ("a b") is one word,
// blanks and all, and "," stands alone too.
std::vector<std::string> tokenize_statement(std::string_view s, bool quoted_names_and_commas = false);

// The part of an expanded call that its own body produced: the policy's
// interface() wrapper brackets every call with "##### begin NAME(...) depth: N"
// and "##### end NAME(...) depth: N-1" comment lines; text at depth 2 and
// deeper comes from interfaces that the body calls and is removed. Text
// without such lines is returned whole.
std::string own_text(std::string_view expansion);

// The whole expansion without the wrapper's begin and end lines: the text
// of the body and of every interface it calls.
std::string without_call_labels(std::string_view expansion);

// Text with m4 comments ("#" to the end of the line, not inside a quoted
// file name) removed.
std::string strip_comments(std::string_view text);

// Whitespace runs turned into single blanks, none at the ends.
std::string collapse_whitespace(std::string_view text);

// A block that a statement stands in.
struct Block {
    enum Kind { Require, Optional, OptionalElse, If, IfElse } kind = If;
    std::string header;  // as written, whitespace collapsed: "optional", "if (a && b)"; an else part keeps its if's
};

// Calls fn(statement, blocks) for every statement of a text without
// comments, in order: whitespace collapsed, without its ";", with the blocks
// around it from the outermost in. Braces that open no block (sets) are part
// of the statement; so is everything inside double quotes.
void for_each_statement(std::string_view text,
                        const std::function<void(const std::string&, const std::vector<Block>&)>& fn);

// Reads the statements of an expanded body (parameters already restored to $N).
Analysis analyse_expansion(std::string_view text);

}  // namespace catalogue
