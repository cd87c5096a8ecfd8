/*
 * Makes, fills and removes folders whose entries are reached through open descriptors instead of
 * by path. TempFolder's constructor picks a base folder, clears leftovers of killed runs there,
 * then calls make() until it sets fd_ or error_; create(), write() and read() work relative to
 * that fd_. The flock on a folder's descriptor is what separate runs share: make() takes it before
 * the folder gets its final name, and remove_stale_work_folders() deletes a folder after getting
 * that lock itself.
 */
#include "tools/catalogue/work_folder.h"

#include "generator/files.h"
#include "generator/workdir.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace catalogue {

namespace {

// The stale cleanup knows folders by these prefixes alone, so a TempFolder made with another
// prefix stays behind when its run is killed.
constexpr std::array<std::string_view, 2> kWorkFolderPrefixes = {"quorlin-catalogue-", "quorlin-review-"};
constexpr int kMaxDepth = 64;  // of a work folder's content that is removed

bool is_mkdtemp_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// PREFIX + six mkdtemp characters, for one of the work folder prefixes.
bool is_work_folder_name(std::string_view name)
{
    // "quorlin-review-a1B2c3" is 15 + 6 = 21 characters and matches. The hidden form with a
    // leading dot does not, so a folder that another run is still making is passed over.
    for (std::string_view prefix : kWorkFolderPrefixes)
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) {
            const std::string_view tail = name.substr(prefix.size());
            return std::all_of(tail.begin(), tail.end(), is_mkdtemp_char);
        }
    return false;
}

// Inode numbers repeat across file systems, so the device has to match too.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` in `dir_fd` is still the folder that `fd` holds.
bool still_there(int dir_fd, const char* name, int fd)
{
    // A link put in the folder's place is compared as the link itself and so does not match. While
    // `fd` is open its inode number cannot be reused, so equal numbers mean the same folder.
    struct stat at {}, held {};
    return ::fstatat(dir_fd, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 && same_file(at, held);
}

// Removes what the folder `fd` holds, on the file system `dev` only: a
// folder mounted inside is left, and so is the folder that holds it.
void remove_content(int fd, dev_t dev, int depth)
{
    // The listing gets a descriptor of its own because closedir() closes the one it was given, and
    // `fd` still belongs to the caller.
    const int list_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return;
    DIR* dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // For a symbolic link this removes the link, never what it points to.
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(fd, name, 0);
            continue;
        }
        // A folder skipped here keeps its parents too, since AT_REMOVEDIR fails on a folder that
        // is not empty. Each level holds two descriptors open, so the depth limit bounds open
        // files as well as the stack.
        if (st.st_dev != dev || depth >= kMaxDepth)
            continue;
        const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (sub < 0)
            continue;
        struct stat held {};
        // The entry can be swapped between fstatat() and openat(); only the folder whose device
        // was checked above is entered.
        if (::fstat(sub, &held) == 0 && same_file(st, held)) {
            remove_content(sub, dev, depth + 1);
            ::unlinkat(fd, name, AT_REMOVEDIR);
        }
        ::close(sub);
    }
    ::closedir(dir);
}

// Removes the folder `fd`, found as `name` in `dir_fd`, with its content.
void remove_folder(int dir_fd, const char* name, int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    // The content goes through `fd` wherever the folder is now, while the name is removed only if
    // it still leads to that folder.
    remove_content(fd, st.st_dev, 0);
    if (still_there(dir_fd, name, fd))
        ::unlinkat(dir_fd, name, AT_REMOVEDIR);
}

}  // namespace

WorkFolder::WorkFolder(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path_(path)
{
}

// Runs after ~TempFolder(), so the lock taken in make() is still held while the content is being
// removed.
WorkFolder::~WorkFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int WorkFolder::create(const std::string& name) const
{
    // No earlier file is the normal case. If the name reappears after this, O_EXCL makes the open
    // below fail instead of reusing the file.
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT)
        return -1;
    return ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool WorkFolder::write(const std::string& name, std::string_view text, std::string& error) const
{
    const int fd = create(name);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        generator::write_all(fd, text, &err);
        // The first error is kept: one from close() counts only when the writing reported none.
        if (::close(fd) != 0 && !err)
            err = errno;
    }
    if (err)
        error = generator::with_errno("cannot write " + file(name), err);
    return !err;
}

std::optional<std::string> WorkFolder::read(const std::string& name) const
{
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the S_ISREG test
    // then turns it down.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        content = generator::read_all(fd);
    ::close(fd);
    return content;
}

void remove_stale_work_folders(int base_fd)
{
    struct stat base {};
    if (::fstat(base_fd, &base) != 0)
        return;
    const int list_fd = ::openat(base_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return;
    DIR* dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_work_folder_name(entry->d_name))
            continue;
        // Checks, lock and removal all use this one descriptor, so the folder that is removed is
        // the one that was checked. LOCK_NB makes a folder in use be skipped, not waited for.
        const int fd = ::openat(base_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // A live run holds the lock of its folder from before the folder
        // had this name until it is gone.
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && st.st_dev == base.st_dev &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            remove_folder(base_fd, entry->d_name, fd);
        ::close(fd);
    }
    ::closedir(dir);
}

TempFolder::TempFolder(const std::string& prefix, const std::string& fallback)
{
    std::string base;
    choose_base(fallback, base);
    if (base_fd_ < 0)
        return;
    remove_stale_work_folders(base_fd_);
    // make() fails with error_ still empty only when the final name was already taken, the one
    // failure that another random name can cure.
    for (int attempt = 0; attempt < 10 && fd_ < 0 && error_.empty(); ++attempt)
        make(prefix, base);
}

// The folder to make the work folder in: base_fd_ and its real path `base`,
// or error_; note_ says why TMPDIR was passed over.
void TempFolder::choose_base(const std::string& fallback, std::string& base)
{
    const char* tmpdir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR leads to the fallback without a note.
    if (tmpdir && *tmpdir) {
        const auto unsafe = generator::unsafe_folder(tmpdir, ::geteuid(), &base_fd_, &base);
        if (!unsafe)
            return;
        note_ = std::string("TMPDIR ") + tmpdir + " is not safe (" + *unsafe + "); using " + fallback;
    }
    if (const auto unsafe = generator::unsafe_folder(fallback, ::geteuid(), &base_fd_, &base))
        error_ = "no safe temporary folder (" + *unsafe + ")";
}

bool TempFolder::make(const std::string& prefix, const std::string& base)
{
    const int base_fd = base_fd_;
    // The whole chain down to `base` is safe, so its path leads where its
    // descriptor does.
    std::string hidden = (base == "/" ? "" : base) + "/." + prefix + "-XXXXXX";
    // mkdtemp() writes the random characters over the X's in `hidden` itself and makes the folder
    // with mode 0700.
    if (!::mkdtemp(hidden.data())) {
        error_ = generator::with_errno("cannot create a temporary folder in " + base, errno);
        return false;
    }
    // With base "/tmp" and prefix "quorlin-review", hidden is "/tmp/.quorlin-review-a1B2c3",
    // hidden_name ".quorlin-review-a1B2c3" and name "quorlin-review-a1B2c3".
    const std::string hidden_name = hidden.substr(hidden.rfind('/') + 1);
    const std::string name = hidden_name.substr(1);
    const int fd = ::openat(base_fd, hidden_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // mkdtemp() returned a path, not a descriptor, so what was opened must prove to be the new
    // folder: owned by this user, no group or other bits (0700 & 077 is 0, 0750 would leave 050),
    // and locked by nobody else.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = "the temporary folder " + hidden + " was replaced while it was made";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // A plain rename would silently replace an empty folder that already has the name. The lock
    // belongs to the open descriptor and so survives the rename.
    if (::renameat2(base_fd, hidden_name.c_str(), base_fd, name.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved first, because the cleanup calls below may change errno.
        const int err = errno;
        if (still_there(base_fd, hidden_name.c_str(), fd))
            ::unlinkat(base_fd, hidden_name.c_str(), AT_REMOVEDIR);
        ::close(fd);
        if (err == ENOENT)  // moved away meanwhile
            error_ = "the temporary folder " + hidden + " was replaced while it was made";
        else if (err != EEXIST)  // else another name is tried
            error_ = generator::with_errno("cannot create a temporary folder in " + base, err);
        return false;
    }
    path_ = (base == "/" ? "" : base) + "/" + name;
    // The rename went by name, so it may have moved something other than the folder locked through
    // `fd`.
    if (!still_there(base_fd, name.c_str(), fd)) {
        error_ = "the temporary folder " + path_ + " was replaced while it was made";
        remove_content(fd, st.st_dev, 0);
        ::close(fd);
        path_.clear();
        return false;
    }
    // From here the object owns the descriptor; every failure above closes it first, so valid() is
    // true only for a finished folder.
    fd_ = fd;
    name_ = name;
    return true;
}

TempFolder::~TempFolder()
{
    // base_fd_ is needed to remove the folder's name, so it is closed afterwards; fd_ is left to
    // the base class destructor.
    if (fd_ >= 0)
        remove_folder(base_fd_, name_.c_str(), fd_);
    if (base_fd_ >= 0)
        ::close(base_fd_);
}

}  // namespace catalogue
