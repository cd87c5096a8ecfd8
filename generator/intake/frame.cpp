#include "generator/intake/frame.h"

#include "generator/files.h"
#include "generator/intake/line_reader.h"
#include "generator/intake/working_log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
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

void fix_time_window(TimeRange& range, const std::function<std::int64_t()>& clock)
{
    if (range.log_state == 0)
        range.log_from_time_int = range.set_time_all_real();
    else if (range.log_state == 1)
        range.log_from_time_int = clock ? range.set_time_real(clock()) : range.set_time_real();
}

std::optional<List> read_catalogue(const std::string& path, std::string* reason)
{
    List v_engine;
    FileLines f = for_each_line(path, [&](std::string_view line) { v_engine.emplace_back(line); });
    if (!f.opened) {
        if (reason)
            *reason = std::move(f.reason);
        return std::nullopt;
    }
    // The read that meets the end of the file yields an empty entry when the
    // file is empty or ends with a newline.
    if (f.empty || f.ends_with_newline)
        v_engine.emplace_back();
    return v_engine;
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

bool audit_log_has_line(const std::string& audit_log, std::string& reason)
{
    reason = "empty";
    bool any = false;
    for (const std::string& source : audit_sources(audit_log)) {
        std::string why;
        const int fd = open_regular_file(source, &why);
        if (fd < 0) {
            if (source == audit_log)
                reason = why;
            continue;
        }
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && source == audit_log)
            reason = with_errno("cannot be read", errno);
        any = n == 1;
        ::close(fd);
        if (any)
            break;
    }
    return any;
}

namespace {

std::string message_text(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines)
        text.append(line).push_back('\n');
    return text;
}

// The message replaces the module file. When that fails, the run reports
// the module file instead.
RunResult early_exit(RunOutcome outcome, std::string why, const std::string& module_file,
                     std::initializer_list<const char*> lines, std::string_view tail = {})
{
    std::string error;
    if (!replace_file(module_file, message_text(lines) + std::string(tail), error))
        return {RunOutcome::ModuleUnwritable, error};
    return {outcome, std::move(why)};
}

}  // namespace

RunResult exit_missing_catalogue(const Paths& paths, const std::string& reason)
{
    return early_exit(RunOutcome::MissingCatalogue, file_message(paths.catalogue, reason), paths.module_file,
                      {kMissingCatalogueMessage});
}

RunResult exit_no_audit_line(const Paths& paths, const std::string& reason)
{
    return early_exit(RunOutcome::NoAuditLine, file_message(paths.audit_log, reason), paths.module_file,
                      {kNoAuditLineMessage});
}

RunResult exit_perfect(const Paths& paths, std::string_view tail)
{
    return early_exit(RunOutcome::Perfect, {}, paths.module_file, {kPerfectMessage1, kPerfectMessage2}, tail);
}

RunResult write_module_file(const std::string& module_file, std::string_view text)
{
    std::string error;
    if (!replace_file(module_file, text, error))
        return {RunOutcome::ModuleUnwritable, error};
    return {RunOutcome::Module, {}};
}

}  // namespace generator
