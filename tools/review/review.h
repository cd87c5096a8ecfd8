// The review of a generated module: for every allow line and interface
// call line, why it is there, what it grants (its interface bodies expanded
// as the devel Makefile expands them), what of that no denial asked for,
// what is dangerous, and which of its names the installed policy lacks.
#pragma once

#include "tools/review/dangers.h"
#include "tools/review/evidence.h"
#include "tools/review/expansion.h"
#include "tools/review/module_text.h"
#include "tools/review/policy.h"

#include "tools/catalogue/m4.h"

#include "generator/intake/frame.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace review {

struct ReviewOptions {
    generator::Paths paths;               // module file, working log and catalogue of the run
    // The module's text, when the caller holds it: reviewed instead of what
    // paths.module_file holds, which then only names the module.
    std::optional<std::string> module_text;
    std::int64_t log_from_time_int = 0;   // the run's time window
    std::string include_dir = "/usr/share/selinux/devel/include";
    std::string policy;                   // binary policy; empty: the installed one
    // No policy at all (--no-policy): the review cannot be made, since what
    // installing adds is counted against the policy.
    bool no_policy = false;
    std::string selinux_dir = "/etc/selinux";
    // Modules folder of the policy store whose attributes count too; empty:
    // the installed store, when the policy is the installed one.
    std::string store;
    std::string store_root = "/var/lib/selinux";
    std::string selinuxfs = "/sys/fs/selinux";
    std::string m4 = "m4";
    // Of every m4 process, as in the catalogue build: a looping or greedy
    // interface stops the review with a message.
    catalogue::Limits m4_limits = catalogue::kM4Limits;
    std::size_t batch = 100;              // module lines per m4 process
    std::size_t jobs = 0;                 // m4 processes at once; 0: one per core
    // Called with a line of progress (the caller decides whether to show it).
    std::function<void(const std::string&)> progress;
};

// One grant of a line, judged.
struct ReviewedGrant {
    Grant grant;
    bool permission = false;    // an allow rule's permission: counted as granted
    bool beyond = false;        // no denial of the working log asked for it
    bool dropped = false;       // in the else part of an optional block: never installed
    bool already = false;       // a membership or type rule the policy already has
    bool in_force = false;      // installed and in force at the review's boolean states
    std::optional<Flag> flag;
    // At type level (attributes expanded to their types): the grants it is
    // the first rule of the module to bring that the policy lacks, and of
    // them those that no denial asked for.
    std::size_t adds = 0, beyond_adds = 0;
    std::vector<std::string> missing;  // its names that the policy lacks
    std::size_t source_types = 0;      // types an attribute (or set) stands for
    std::size_t target_types = 0;
};

struct LineReview {
    ModuleLine line;
    std::vector<std::size_t> rules;  // allow line: the denial rules of its head
    std::vector<KeyMatch> keys;      // call line: the keys that brought it in
    bool expanded = false;
    std::string note;                // why it was not expanded
    std::vector<ReviewedGrant> grants;
    std::vector<Context> contexts;
    std::vector<std::string> unreadable;  // statements whose operands could not be read
    std::size_t permissions = 0;     // distinct permissions granted
    std::size_t beyond = 0;          // of them beyond the denials
    std::size_t flagged = 0;         // flagged grants
    std::size_t adds = 0, beyond_adds = 0;  // the sums of its grants'
};

// A name of the module that the policy lacks.
struct MissingName {
    std::string kind;      // "type", "attribute", "class", "permission", "role", "bool"
    std::string name;      // for "permission": the permission
    std::string objclass;  // for "permission": its class
    std::vector<std::size_t> lines;  // module line numbers that use it
    bool optional_only = false;      // only optional blocks need it: they are left out, the rest installs
};

// A name as the review writes it: the name, or "CLASS { PERMISSION }".
std::string name_text(const std::string& kind, const std::string& name, const std::string& objclass);

struct Summary {
    std::size_t lines = 0, allow_lines = 0, call_lines = 0;
    std::size_t denied = 0;      // distinct denied permissions
    std::size_t granted = 0;     // distinct permissions granted
    std::size_t beyond = 0;      // of them beyond the denials
    std::size_t flagged_lines = 0;
    std::size_t missing = 0;     // names the policy lacks
    std::size_t missing_optional = 0;
    std::size_t transitions = 0, memberships = 0, role_rules = 0, silenced = 0, other = 0;
    std::size_t not_expanded = 0;
    // At type level, what installing adds to the policy (counted with a
    // policy only).
    bool counted = false;
    std::size_t adds = 0, beyond_adds = 0;
    std::size_t set_aside_rules = 0, set_aside_roles = 0;  // of the module's set-aside blocks
};

struct Review {
    std::string module_file;
    std::string working_log;
    std::string policy;          // the binary policy the names were checked against, or ""
    std::string policy_note;     // why there is none
    // Why TMPDIR was passed over for the review's work folder
    // (catalogue::TempFolder::note), for the caller to say after its name.
    std::string temp_note;
    PolicyFacts facts;
    BooleanStates booleans;
    std::int64_t log_from_time_int = 0;
    Evidence evidence;
    std::vector<LineReview> lines;
    std::vector<MissingName> missing;
    std::vector<SetAsideBlock> set_aside;  // what the generator could not write
    std::map<std::string, AttributeRules> attribute_rules;
    Summary summary;

    // "on" / "off" for a boolean, with where the state comes from.
    std::string boolean_state(const std::string& name) const;
    // Whether a context's conditions hold with the current states.
    bool active(const Context& context) const;
};

// Builds the review of options.paths.module_file (or of
// options.module_text). False with a message
// when the module cannot be read, there is no safe temporary folder, the
// interface folder is unusable, m4 fails (or goes over its limits) or
// options.no_policy is set; a policy that cannot be found or read only makes
// the review say so (and count nothing at type level). review.temp_note is
// set in either case.
bool make_review(const ReviewOptions& options, Review& review, std::string& error);

}  // namespace review
