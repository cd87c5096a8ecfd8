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
    // Run once all arguments are read, when the option was given: checks
    // the value that counts (the last one given). A message refuses it, as
    // for `take`.
    std::function<std::string()> check = {};
};

// A flag that runs `set` each time it is given.
Option flag(std::string name, std::function<void()> set);

// A value option that stores its value in `target` (the last one given counts).
Option value(std::string name, std::string& target, std::string missing = "needs a value");

// A value option naming a file to read or to replace: a regular file (a link
// to one is followed) or nothing at all; anything else (a FIFO, a device, a
// folder) is refused, "--audit-log PATH: not a regular file". Only stat()
// looks at it, so a FIFO does not block.
Option regular_file(std::string name, std::string& target, std::string missing = "needs a value");

// A value option naming a folder that must exist: "--include-dir PATH: no
// such folder", "--include-dir PATH: not a folder". An empty value is left
// to the program.
Option folder(std::string name, std::string& target);

// A value option naming a binary policy. A path that exists but is not a
// regular file is not refused: `unusable` gets "not a regular file" (else
// it is cleared), and the program runs as without a policy. Options that
// name the same policy share `target` and `unusable`.
Option policy_file(std::string name, std::string& target, std::string& unusable);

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
