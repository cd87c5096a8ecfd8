// The command line of the quorlin programs: a table of options, read in the
// order given, with the same forms, messages and exit statuses for all.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cli {

constexpr int kExitUsage = 64;  // bad option (sysexits EX_USAGE)

struct Option {
    std::string name;  // "--audit-log"
    // A value option is given as "NAME VALUE" or "NAME=VALUE"; a flag only
    // as NAME.
    bool takes_value = false;
    // Takes the value ("" for a flag). A message refuses it: the program
    // says it and stops with kExitUsage.
    std::function<std::string(const std::string& value)> take;
    // Said after the name when the value is missing.
    std::string missing = "needs a value";
};

// A flag that runs `set` each time it is given.
Option flag(std::string name, std::function<void()> set);

// A value option that stores its value in `target` (the last one given counts).
Option value(std::string name, std::string& target, std::string missing = "needs a value");

struct Program {
    std::string name;                          // "quorlin-generate", the prefix of its messages
    std::function<void(std::ostream&)> usage;  // what --help prints
};

// Reads argv[1..] in order against `table`. --help prints the usage and
// --version the program's name and version on standard output (status 0);
// an unknown option, a missing value or a refused one stops with a message
// on standard error (status kExitUsage). Returns that status, or nothing
// when the program goes on.
std::optional<int> parse(const Program& program, const std::vector<Option>& table, int argc, char** argv);

}  // namespace cli
