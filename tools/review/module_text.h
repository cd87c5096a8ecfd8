// The generated module file read back: its require block, its allow lines
// (with their continuation lines) and its interface call lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace review {

enum class LineKind { Allow, Call };

// One allow line or call line of the module.
struct ModuleLine {
    LineKind kind = LineKind::Allow;
    std::size_t number = 0;  // line number (from 1) of its first physical line
    std::size_t last = 0;    // line number of its last physical line
    std::string text;        // as written; continuation lines joined with "\n"
};

// One name that the require block declares.
struct Required {
    std::string kind;  // "class", "type", "attribute", "role" or "bool"
    std::string name;
    std::vector<std::string> perms;  // of a class, each once
    std::size_t line = 0;
};

// A rule or role that the generator set aside: an entry of a block of
// comment lines at the end of the module,
//   # Set aside: WHY
//   # RULE;<tab>(WHAT IS MISSING)
//   # role NAME;
struct SetAside {
    std::string text;     // the rule text or "role NAME", without its ";"
    std::string missing;  // what the block says is missing ("type b_t, class c"), or ""
    std::size_t line = 0;
};

struct SetAsideBlock {
    std::string why;  // the heading after "# Set aside: "
    std::size_t line = 0;
    std::vector<SetAside> entries;
};

struct ModuleText {
    bool is_module = false;  // a "module NAME VERSION;" line was found
    std::vector<Required> required;
    std::vector<ModuleLine> lines;
    std::vector<SetAsideBlock> set_aside;
};

// Reads the text of a module file as the generator writes it. A line with
// an unbalanced rule (no closing "};") takes the following lines that begin
// with two tabs as its continuation. Lines that begin with "#" are comments,
// no module line; those of a set-aside block give its entries.
ModuleText read_module_text(std::string_view text);

// One entry line of a set-aside block, without its "# ".
SetAside read_set_aside(std::string_view entry);

// "allow SOURCE TARGET:CLASS { PERMS }" with an optional ";" (a rule text of
// the run or an allow line of the module): exactly three words before the
// brace group, the class after the last colon of the third. Permissions are
// split at whitespace, each kept once in the order met.
struct AllowText {
    std::string source, target, objclass;
    std::vector<std::string> perms;
};
std::optional<AllowText> read_allow_text(std::string_view text);

// "NAME(ARG,ARG...)": an interface call line.
struct CallText {
    std::string name;
    std::vector<std::string> args;
};
std::optional<CallText> read_call_text(std::string_view text);

// A policy word: letters, digits and underscores only, not empty.
bool is_policy_word(std::string_view s);

}  // namespace review
