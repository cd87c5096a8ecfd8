#include "run.h"

#include "../catalogue/index.h"
#include "../catalogue/match.h"
#include "../module/select.h"
#include "../module/writer.h"
#include "denials.h"
#include "line_reader.h"
#include "working_log.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace generator {

std::int64_t TimeRange::set_time_all_real()
{
    log_from_time_int = 0;
    return 0;
}

std::int64_t TimeRange::set_time_real() { return set_time_real(static_cast<std::int64_t>(std::time(nullptr))); }

std::int64_t TimeRange::set_time_real(std::int64_t now)
{
    log_from_time_int = now - 1800;
    return log_from_time_int;
}

TimeRange& process_time_range()
{
    static TimeRange range;
    return range;
}

bool read_catalogue(const std::string& path, List& v_engine)
{
    const FileLines f = for_each_line(path, [&](std::string_view line) { v_engine.emplace_back(line); });
    if (!f.opened)
        return false;
    // The read that meets the end of the file yields an empty entry when the
    // file is empty or ends with a newline.
    if (f.empty || f.ends_with_newline)
        v_engine.emplace_back();
    return true;
}

bool read_whole_file(const std::string& path, std::string& content)
{
    content.clear();
    const int fd = open_regular_file(path);
    if (fd < 0)
        return false;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

namespace {

// The audit log holds a line when it can be opened and holds at least one byte.
bool audit_log_has_line(const std::string& path)
{
    const int fd = open_regular_file(path);
    if (fd < 0)
        return false;
    char c;
    const bool ok = ::read(fd, &c, 1) == 1;
    ::close(fd);
    return ok;
}

// Opens the module file for writing (created or emptied).
bool open_module(const std::string& path, std::ofstream& os_policy)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    os_policy.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    return os_policy.is_open();
}

void write_message(const std::string& path, std::initializer_list<const char*> lines)
{
    std::ofstream os_policy;
    if (!open_module(path, os_policy))
        return;
    for (const char* line : lines)
        os_policy << line << '\n' << std::flush;
}

// Indexing, matching and selection, on the rules of the run.
void run_rule_stages(Run& run)
{
    index_rules(run.v2, run);
    match_interfaces(run);
    select_interfaces(run);
}

}  // namespace

RunOutcome run_generator(const RunOptions& options, TimeRange& range)
{
    const Paths& paths = options.paths;

    // 1. Time window, fixed at the moment of the run.
    if (range.log_state == 0)
        range.log_from_time_int = range.set_time_all_real();
    else if (range.log_state == 1)
        range.log_from_time_int = options.clock ? range.set_time_real(options.clock()) : range.set_time_real();

    Run run;

    // 2-3. Catalogue.
    if (!read_catalogue(paths.catalogue, run.v_engine)) {
        write_message(paths.module_file, {kMissingCatalogueMessage});
        return RunOutcome::MissingCatalogue;
    }

    // 4. Audit log.
    if (!audit_log_has_line(paths.audit_log)) {
        write_message(paths.module_file, {kNoAuditLineMessage});
        return RunOutcome::NoAuditLine;
    }

    // 5. Working log brought up to date. Its denial lines (the earlier ones and
    // those appended now, in file order) are cut into rules as they pass, so
    // each file is read once and the log is never held whole; nothing of this
    // shows before the module file is open.
    DenialParser parser(range.log_from_time_int);
    const WorkingLogUpdate update =
        update_working_log(paths.audit_log, paths.working_log, [&](std::string_view line) { parser.feed(line); });

    // 6. Module file.
    std::ofstream os_policy;
    if (!open_module(paths.module_file, os_policy))
        return RunOutcome::ModuleUnwritable;

    // 7-8. No denial line in the working log: nothing to allow.
    if (update.denial_lines == 0) {
        os_policy << kPerfectMessage1 << '\n' << std::flush;
        os_policy << kPerfectMessage2 << '\n' << std::flush;
        return RunOutcome::Perfect;
    }
    parser.finish(run.v2, run.v_role);

    // 9-10. Indexing, matching, selection.
    run_rule_stages(run);

    // 11. The module text.
    write_module(os_policy, run);
    return RunOutcome::Module;
}

}  // namespace generator
