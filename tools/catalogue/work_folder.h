// The private folders in which the catalogue build and the review keep
// their work files (m4's input and output, the output of setools).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace catalogue {

// A folder whose files are written and read back through its descriptor:
// a rename of the folder, or of one above it, redirects nothing. A work
// file is always created anew, never through a link.
class WorkFolder {
public:
    // The existing folder `path`; not valid() when it cannot be opened.
    explicit WorkFolder(const std::string& path);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The path of the work file `name`, for messages.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Creates the work file `name` for writing (0600, O_EXCL | O_NOFOLLOW),
    // after removing an earlier one of that name. -1 with errno on failure.
    int create(const std::string& name) const;
    // Writes `text` as the work file `name`; false with the reason in `error`
    // (a full disk included, which may only show when the file is closed).
    bool write(const std::string& name, std::string_view text, std::string& error) const;
    // The content of the work file `name` if it is a regular file, else nothing.
    std::optional<std::string> read(const std::string& name) const;

protected:
    WorkFolder() = default;
    int fd_ = -1;
    std::string path_;
};

// A private temporary folder, PREFIX-XXXXXX (six mkdtemp characters), made
// under TMPDIR when that folder is safe (see generator::unsafe_folder: it and
// every folder above it belong to the user or to root and neither group nor
// others can write it, unless it is sticky and root's), else under
// `fallback` (/tmp) when that one is safe.
// It is made and locked (flock) under a hidden name and only then given its
// name, so that a folder of that name is always locked by its run while the
// run lives. Before, the run removes the folders of the catalogue build and
// of the review (quorlin-catalogue-XXXXXX, quorlin-review-XXXXXX) that runs
// of the same user left in that folder when they were killed: those whose
// lock it gets. At the end the folder is removed with its content, through
// descriptors and never across a mount point.
class TempFolder : public WorkFolder {
public:
    explicit TempFolder(const std::string& prefix, const std::string& fallback = "/tmp");
    ~TempFolder();

    // Why there is no folder ("no safe temporary folder (/tmp is writable by
    // others)"), or "".
    const std::string& error() const { return error_; }
    // Said when TMPDIR was passed over: "TMPDIR DIR is not safe (REASON);
    // using /tmp". The caller prints it after its program's name.
    const std::string& note() const { return note_; }

private:
    void choose_base(const std::string& fallback, std::string& base);
    bool make(const std::string& prefix, const std::string& base);

    int base_fd_ = -1;
    std::string name_;
    std::string error_, note_;
};

// Removes the folders that killed runs left in the folder `base_fd`: those of
// the two names above, belonging to the running user, on the same file system,
// whose lock no live run holds.
void remove_stale_work_folders(int base_fd);

}  // namespace catalogue
