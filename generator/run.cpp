#include "generator/run.h"

#include "generator/intake/m4_words.h"
#include "generator/intake/set_aside.h"
#include "generator/intake/working_log.h"
#include "policy/installed.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>

namespace generator {

namespace {

// What the rules are checked against, read in the background from the
// first rule on: the run reads no policy when it has no rule to check.
class RuleChecks {
public:
    explicit RuleChecks(const RunOptions& options) : options_(options) {}
    RuleChecks(const RuleChecks&) = delete;
    RuleChecks& operator=(const RuleChecks&) = delete;

    // The two are read side by side.
    void start()
    {
        if (policy_read_.valid())
            return;
        policy_read_ = std::async(std::launch::async,
                                  [this] { policy_ = read_policy_choice(options_.policy, policy_message_); });
        m4_read_ = std::async(std::launch::async, [this] { m4_ = M4Words::of_interface_folder(options_.include_dir); });
    }

    // Waits for the reading; `messages` gets why a policy could not be read.
    void finish(std::vector<std::string>& messages)
    {
        start();
        policy_read_.get();
        m4_read_.get();
        if (!policy_message_.empty())
            messages.push_back(policy_message_);
    }

    const policy::Policy* policy() const { return policy_.get(); }
    const M4Words& m4() const { return m4_; }

private:
    const RunOptions& options_;
    std::unique_ptr<policy::Policy> policy_;
    std::string policy_message_;
    M4Words m4_;
    // Last: waited for before what they fill goes away.
    std::future<void> policy_read_, m4_read_;
};

// The lines for standard error about what was set aside.
void say_set_aside(const SetAside& aside, std::vector<std::string>& messages)
{
    if (!aside.policy_rules.empty() || !aside.policy_roles.empty())
        messages.push_back("set aside " + std::to_string(aside.policy_rules.size()) + " rules and " +
                           std::to_string(aside.policy_roles.size()) + " roles that " +
                           printable_path(aside.policy_path) + " lacks (listed at the end of the module)");
    if (!aside.m4_rules.empty())
        messages.push_back("set aside " + std::to_string(aside.m4_rules.size()) + " rules that name m4 macros (listed at the end of the module)");
}

}  // namespace

std::unique_ptr<policy::Policy> read_policy_choice(const PolicyChoice& choice, std::string& message)
{
    std::string path = choice.file;
    if (choice.mode == PolicyChoice::Mode::None)
        return nullptr;
    if (choice.mode == PolicyChoice::Mode::Installed) {
        std::string none;
        path = policy::find_installed_policy(choice.selinux_dir, none);
        if (path.empty())
            return nullptr;  // none installed: nothing to check against
    }
    std::string error;
    std::unique_ptr<policy::Policy> read = policy::Policy::read(path, error);
    if (!read)
        message = "cannot read the policy " + printable_path(path) + " (" + error + "): nothing is set aside";
    return read;
}

RunResult run_generator(const RunOptions& options, TimeRange& range)
{
    const Paths& paths = options.paths;
    fix_time_window(range, options.clock);

    std::string catalogue_unread;
    const std::optional<List> v_engine = read_catalogue(paths.catalogue, &catalogue_unread);
    if (!v_engine)
        return exit_missing_catalogue(paths, catalogue_unread);
    if (std::string reason; !audit_log_has_line(paths.audit_log, reason))
        return exit_no_audit_line(paths, reason);

    // The working log brought up to date. Its denial lines (the earlier ones
    // and those appended now, in file order) are cut into rules as they pass,
    // so each file is read once and the log is never held whole. `update`
    // keeps it locked until the module file is in place.
    DenialParser parser(range.log_from_time_int);
    RuleChecks checks(options);
    const WorkingLogUpdate update =
        update_working_log(paths.audit_log, paths.working_log, [&](std::string_view line) {
            parser.feed(line);
            if (parser.has_rules())
                checks.start();
        });
    if (!update.ok)
        return {RunOutcome::WorkingLogFailed, update.error};
    if (update.denial_lines == 0)
        return exit_perfect(paths);

    ParseResult rules = parser.finish();
    std::vector<std::string> messages;
    SetAside aside;
    if (!rules.v2.empty()) {
        checks.finish(messages);
        aside = set_aside(rules, checks.policy(), checks.m4());
        say_set_aside(aside, messages);
    }
    RunResult result;
    if (rules.v2.empty()) {
        // A module without a rule would not build: the run ends as for a
        // log without denials, with what was set aside after the message.
        if (rules.unnamed_lines)
            messages.push_back(std::to_string(rules.unnamed_lines) + " denial lines give no rule (their scontext, tcontext, tclass or permissions are not policy names)");
        result = exit_perfect(paths, set_aside_text(aside));
    } else {
        result = write_module_file(paths.module_file, rule_stages(*v_engine, std::move(rules), Declarable(checks.policy(), &checks.m4())) +
                                                          set_aside_text(aside));
    }
    result.messages = std::move(messages);
    return result;
}

std::string rule_stages(const List& v_engine, ParseResult rules, const Declarable& declarable)
{
    IndexResult index = index_rules(rules.v2);
    MatchResult match = match_interfaces(index, v_engine, declarable);
    SelectResult selection = select_interfaces(v_engine, match, declarable);

    std::ostringstream os_policy;
    write_module(os_policy, module_contents(std::move(rules), std::move(index), std::move(match), std::move(selection)));
    return std::move(os_policy).str();
}

namespace {

void append(List& to, List& from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

ModuleContents module_contents(ParseResult rules, IndexResult index, MatchResult match, SelectResult selection)
{
    ModuleContents contents;

    contents.v_tmp_objclass = std::move(match.v_tmp_objclass);
    append(contents.v_tmp_objclass, selection.v_tmp_objclass);
    sort_distinct(contents.v_tmp_objclass);

    // The permission texts of all three in one multimap: the others moved
    // into the largest. (The writer sorts the texts of a class, so their
    // order under one class does not matter.)
    Multimap* access[] = {&index.pattern_not_matched_access_vector, &match.pattern_not_matched_access_vector,
                          &selection.pattern_not_matched_access_vector};
    std::sort(std::begin(access), std::end(access), [](const Multimap* a, const Multimap* b) {
        return a->size() > b->size();
    });
    contents.pattern_not_matched_access_vector = std::move(*access[0]);
    contents.pattern_not_matched_access_vector.merge(*access[1]);
    contents.pattern_not_matched_access_vector.merge(*access[2]);

    contents.v_tmp_domain = std::move(index.v_tmp_domain);
    for (List* types : {&match.v_tmp_domain, &match.v_matched_tmp_domain, &selection.v_matched_tmp_domain,
                        &match.v_dollar_2_domain})
        append(contents.v_tmp_domain, *types);
    sort_distinct(contents.v_tmp_domain);

    contents.v_role = std::move(rules.v_role);
    sort_distinct(contents.v_role);
    contents.v2 = std::move(rules.v2);
    contents.v_domain_interface = std::move(match.v_domain_interface);
    sort_distinct(contents.v_domain_interface);
    return contents;
}

}  // namespace generator
