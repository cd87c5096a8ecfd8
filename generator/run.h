// One generator run: its stages in order, each from its own folder.
#pragma once

#include "generator/catalogue/index.h"
#include "generator/catalogue/match.h"
#include "generator/containers.h"
#include "generator/intake/denials.h"
#include "generator/intake/frame.h"
#include "generator/module/select.h"
#include "generator/module/writer.h"
#include "policy/policy.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace generator {

// The binary policy that rules are checked against.
struct PolicyChoice {
    enum class Mode {
        Installed,  // the machine's: the highest policy.N of the SELINUXTYPE in SELINUX_DIR/config
        File,       // `file`
        None,       // no check
    };
    Mode mode = Mode::Installed;
    std::string file;
    std::string selinux_dir = "/etc/selinux";
};

struct RunOptions {
    Paths paths;
    // Seconds since the epoch; the system clock when empty.
    std::function<std::int64_t()> clock;
    PolicyChoice policy;
    // The interface folder whose macros a module may not name (empty: m4's
    // builtins alone).
    std::string include_dir = "/usr/share/selinux/devel/include";
};

// One run, exactly what the green button does, up to (not including) showing
// the module file. Every outcome but WorkingLogFailed and ModuleUnwritable
// has written the module file; after those two it holds what it held before.
//
// The module file (also an early exit's message) is written to a new file
// beside it and renamed over it only when complete, so it is never left
// empty or cut short; a symbolic link or anything but a regular file at its
// name is refused. The working log stays locked from its update until the
// module file is in place, so runs in one directory follow one another.
RunResult run_generator(const RunOptions& options, TimeRange& range);

// The rule stages on the rules of a run and the catalogue lines: indexing,
// matching, selection, and the module text they make. Of the catalogue's
// classes and permissions, only what `declarable` lets pass is declared.
std::string rule_stages(const List& v_engine, ParseResult rules, const Declarable& declarable = Declarable());

// The policy of the choice, read; nothing when there is none (no check),
// with a line for standard error in `message` when one could not be read.
std::unique_ptr<policy::Policy> read_policy_choice(const PolicyChoice& choice, std::string& message);

// What the stages found, as the module writer takes it: the classes, the
// types (of the indexing, the matching, the calls and the selection), the
// roles and the call lines sorted and distinct, the permission texts of all
// stages together. The rules come sorted and distinct (the indexing read
// them in that order).
ModuleContents module_contents(ParseResult rules, IndexResult index, MatchResult match, SelectResult selection);

}  // namespace generator
