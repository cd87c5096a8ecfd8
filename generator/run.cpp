#include "generator/run.h"

#include "generator/intake/working_log.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>

namespace generator {

RunResult run_generator(const RunOptions& options, TimeRange& range)
{
    const Paths& paths = options.paths;
    // One run at a time in a working directory, from before the first file
    // is opened until the module file is in place (early exits included).
    std::vector<DirectoryLock> folder_locks;
    if (std::string error; !lock_run_folders(paths, folder_locks, error))
        return {RunOutcome::ModuleUnwritable, error, {}, {}};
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
    const WorkingLogUpdate update =
        update_working_log(paths.audit_log, paths.working_log, [&](std::string_view line) { parser.feed(line); });
    if (!update.ok)
        return {RunOutcome::WorkingLogFailed, update.error, {}, {}};
    RunResult result = update.denial_lines == 0
                           ? exit_perfect(paths)
                           : write_module_file(paths.module_file, rule_stages(*v_engine, parser.finish()));
    result.unread = unread_sentences(update.unread);
    return result;
}

std::string rule_stages(const List& v_engine, ParseResult rules)
{
    IndexResult index = index_rules(rules.v2);
    MatchResult match = match_interfaces(index, v_engine);
    SelectResult selection = select_interfaces(v_engine, match);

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
