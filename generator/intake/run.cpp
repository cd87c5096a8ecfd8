#include "generator/intake/run.h"

#include "generator/catalogue/index.h"
#include "generator/catalogue/match.h"
#include "generator/module/select.h"
#include "generator/module/writer.h"
#include "generator/intake/denials.h"
#include "generator/intake/line_reader.h"
#include "generator/intake/working_log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Removes the temporaries "PREFIX" + six characters in `dir` that runs killed
// before their rename left behind: regular files that no process holds a
// lock on (a run writing one holds it until the rename).
void remove_stale_temporaries(const std::string& dir, const std::string& prefix)
{
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix)
            continue;
        const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dfd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

bool replace_file(const std::string& path, std::string_view content, std::string& error)
{
    auto fail = [&](const std::string& reason) {
        error = file_message(path, reason);
        return false;
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return fail("is a symbolic link");
        if (!S_ISREG(st.st_mode))
            return fail("not a regular file");
    }

    // The new file: hidden, beside the old one, so that the rename stays
    // within one file system. mkostemp creates it 0600 with O_EXCL.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    remove_stale_temporaries(dir, "." + base + ".");
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(with_errno("cannot be written", errno));
    // Held while the file is written: a run killed before the rename leaves
    // a temporary that the next run can tell from one still being written.
    ::flock(fd, LOCK_EX | LOCK_NB);

    int err = 0;
    write_all(fd, content, &err);
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return fail(with_errno("cannot be written", err));
    }
    // The rename itself on disk.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

namespace {

// The first-line test: the audit log or one of its rotated siblings holds at
// least one byte. Otherwise why not, for the audit log itself.
bool audit_log_has_line(const std::string& path, std::string& reason)
{
    reason = "empty";
    bool any = false;
    for (const std::string& source : audit_sources(path)) {
        std::string why;
        const int fd = open_regular_file(source, &why);
        if (fd < 0) {
            if (source == path)
                reason = why;
            continue;
        }
        char c;
        any = ::read(fd, &c, 1) == 1;
        ::close(fd);
        if (any)
            break;
    }
    return any;
}

std::string message_text(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines)
        text.append(line).push_back('\n');
    return text;
}

// An early exit: the message replaces the module file. When that fails, the
// run reports the module file instead.
RunResult early_exit(RunOutcome outcome, std::string why, const std::string& module_file,
                     std::initializer_list<const char*> lines)
{
    std::string error;
    if (!replace_file(module_file, message_text(lines), error))
        return {RunOutcome::ModuleUnwritable, error};
    return {outcome, std::move(why)};
}

// Indexing, matching and selection, on the rules of the run.
void run_rule_stages(Run& run)
{
    index_rules(run.v2, run);
    match_interfaces(run);
    select_interfaces(run);
}

}  // namespace

RunResult run_generator(const RunOptions& options, TimeRange& range)
{
    const Paths& paths = options.paths;

    // 1. Time window, fixed at the moment of the run.
    if (range.log_state == 0)
        range.log_from_time_int = range.set_time_all_real();
    else if (range.log_state == 1)
        range.log_from_time_int = options.clock ? range.set_time_real(options.clock()) : range.set_time_real();

    Run run;
    std::string reason;

    // 2-3. Catalogue.
    if (!read_catalogue(paths.catalogue, run.v_engine)) {
        open_regular_file(paths.catalogue, &reason);
        return early_exit(RunOutcome::MissingCatalogue, file_message(paths.catalogue, reason), paths.module_file,
                          {kMissingCatalogueMessage});
    }

    // 4. Audit log.
    if (!audit_log_has_line(paths.audit_log, reason))
        return early_exit(RunOutcome::NoAuditLine, file_message(paths.audit_log, reason), paths.module_file,
                          {kNoAuditLineMessage});

    // 5. Working log brought up to date. Its denial lines (the earlier ones and
    // those appended now, in file order) are cut into rules as they pass, so
    // each file is read once and the log is never held whole. It stays
    // locked until the module file is in place.
    DenialParser parser(range.log_from_time_int);
    WorkingLogUpdate update =
        update_working_log(paths.audit_log, paths.working_log, [&](std::string_view line) { parser.feed(line); });
    if (!update.ok)
        return {RunOutcome::WorkingLogFailed, update.error};

    // 6-8. No denial line in the working log: nothing to allow.
    std::string error;
    if (update.denial_lines == 0) {
        if (!replace_file(paths.module_file, message_text({kPerfectMessage1, kPerfectMessage2}), error))
            return {RunOutcome::ModuleUnwritable, error};
        return {RunOutcome::Perfect, {}};
    }
    parser.finish(run.v2, run.v_role);

    // 9-10. Indexing, matching, selection.
    run_rule_stages(run);

    // 11. The module text, then the module file replaced by it.
    std::ostringstream os_policy;
    write_module(os_policy, run);
    if (!replace_file(paths.module_file, os_policy.view(), error))
        return {RunOutcome::ModuleUnwritable, error};
    return {RunOutcome::Module, {}};
}

}  // namespace generator
