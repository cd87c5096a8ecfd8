// Builds the interface catalogue from a folder of reference-policy interfaces.
#pragma once

#include "tools/catalogue/m4.h"
#include "tools/catalogue/sources.h"
#include "tools/catalogue/statements.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace catalogue {

struct BuildOptions {
    std::string include_dir = "/usr/share/selinux/devel/include";
    std::string output = "./dravik_interface.csv";
    std::string m4 = "m4";
    std::size_t batch = 1000;                     // interface calls per m4 process
    std::size_t jobs = 0;                         // m4 processes at once; 0: one per core
    // Limits of every m4 process: an interface file that makes m4 loop or
    // eat memory stops the build instead of the machine.
    Limits m4_limits = kM4Limits;
    // Also list the rules of the interfaces that a body calls under the
    // calling interface's name (by default only the body's own rules).
    bool nested_rules = false;
    // A binary policy (such as /etc/selinux/default/policy/policy.33) that
    // the interfaces are checked against, read through the policy library:
    // an interface whose call needs a type, boolean or role that the policy
    // lacks is left out, and so is a rule line whose target type it lacks.
    // Empty: no check. Its type rules (type_transition, type_change,
    // type_member, name transitions) are checked too: an interface whose
    // type rules, with the arguments of its call, clash with the policy's is
    // left out. With policy_optional, a policy that cannot be read leaves the
    // catalogue unchecked (BuildReport::unchecked_reason) instead of failing.
    // A policy that is not a regular file (a FIFO, a device) is never read.
    std::string policy;
    bool policy_optional = false;
    std::function<void(const std::string&)> progress;  // one line of progress, or nothing
};

struct BuildReport {
    std::size_t interface_files = 0;
    std::size_t definitions = 0;        // interfaces and templates found
    std::size_t expanded = 0;           // given to m4
    std::size_t written = 0;            // interfaces with at least one catalogue line
    std::size_t lines = 0;              // catalogue lines written
    // Definitions left out before expansion, by reason.
    std::size_t unreadable_name = 0;    // the catalogue's name reader would not read the name back
    std::size_t needs_more_args = 0;    // needs more arguments than the generator's call passes
    std::size_t made_up_argument = 0;   // the call would pass a made-up type unknown to the policy (or headers)
    std::size_t arguments_misfit = 0;   // the body uses a passed argument otherwise than the call means it
    std::size_t deprecated = 0;
    // Left out after expansion.
    std::size_t not_expanded = 0;       // m4 could not expand the call
    std::size_t declares = 0;           // the body declares types, roles, booleans ...
    std::size_t undefined_calls = 0;    // calls an interface or macro that the headers do not define
    std::size_t uses_levels = 0;        // uses MLS/MCS levels or ranges (range_transition ...)
    std::size_t absent_from_policy = 0; // needs a type, boolean or role the checked policy lacks
    std::size_t no_rules = 0;           // no allow rule for the caller ($1) that the generator reads back
    std::size_t unknown_attribute_rules = 0;  // a type rule on an attribute whose types no policy lists
    std::size_t clashes_with_policy = 0;   // a type rule clashes with one of the checked policy
    std::size_t clashes_in_catalogue = 0;  // type rules clash with another interface's (or its own for two callers)
    // Rules left out of written and unwritten interfaces alike.
    std::size_t rules_for_others = 0;   // allow rules whose subject is not the caller ($1)
    std::size_t rules_absent_type = 0;  // rules whose target type the checked policy lacks
    std::size_t rules_misread = 0;      // lines the generator's readers would take apart wrongly
    std::size_t requirements_misread = 0;  // requirement lines the selection stage would misread
    std::size_t requirement_lines = 0;  // of `lines`
    std::size_t m4_warning_lines = 0;
    std::string checked_policy;    // the policy checked against, or ""
    std::string unchecked_reason;  // why an optional policy could not be checked
    std::string temp_note;         // why TMPDIR was passed over (TempFolder::note), also said as progress
};

// The catalogue lines of one expanded definition: a rule line per target
// and class granted to $1 by `rules`,
//   layer,module,name,allow $1 target:class { perms };,
// and, if there is one, requirement lines for what else of `uses` the
// generated module must declare (classes and permissions that the selection
// stage would not take from the rule lines),
//   layer,module,name,class :class { perms };,   or   ...,class :class perm;,
// Nothing when no rule line is left. `report` counts what is left out.
// `policy_names`, when given, are the names of the checked policy.
std::vector<std::string> catalogue_lines(const InterfaceSource& def, const std::vector<Rule>& rules,
                                         const std::vector<ClassUse>& uses, BuildReport& report,
                                         const std::set<std::string>* policy_names = nullptr);

// True when the generator's catalogue readers (name, key test, permission
// clause, interface selection) take back from `line` exactly what `rule`
// states (permissions that the selection stage reads as type names excepted).
bool generator_reads_back(const std::string& line, const std::string& name, const Rule& rule);

// The arguments of the call that the generator writes for an interface of
// this name, a probe domain first; `made_up` receives the types among them
// that the generator makes up.
std::vector<std::string> generator_call_arguments(const std::string& name, std::vector<std::string>& made_up);

// True when the body uses each argument after the domain the way the call
// passes it: a made-up type only as a type, anything else (the class "file")
// only as a class.
bool arguments_fit(const std::vector<std::string>& args, const std::vector<std::string>& made_up,
                   const Analysis& analysis);

// Builds the catalogue into options.output. False with a message on failure
// (no interface files, m4 missing or failing, output not writable).
bool build_catalogue(const BuildOptions& options, BuildReport& report, std::string& error);

}  // namespace catalogue
