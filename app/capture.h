// Running outside commands, showing files in the dialog's panes and saving
// a pane into a file.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class QTextEdit;

namespace commands {

// Size of the one transfer buffer between a command's pipe and its capture file.
inline constexpr std::size_t kCaptureBufferSize = 8600;

// What became of a capture.
enum class CaptureStatus {
    Ran,         // the commands ran and their output is in the capture file (all of it without a message)
    Unwritable,  // the capture file could not be opened; nothing ran
    Refused,     // something other than a regular file is at its name; nothing ran
};

// The exit status of a command that could not be started.
inline constexpr int kNotStarted = -1;

struct CaptureResult {
    CaptureStatus status = CaptureStatus::Ran;
    // For Refused, and for Ran when a write into the file failed (a full
    // disk): one line naming the file and the reason, for the pane.
    QString message;
    // For Ran: the exit status of each command that was reached, in order
    // (the shell's: 128 + N for a command ended by signal N), kNotStarted
    // for one that could not be started.
    std::vector<int> exit_statuses;
};

// Asked before each command after the first, with the exit statuses of the
// commands before it; false ends the capture there.
using GoOn = std::function<bool(const std::vector<int>& exit_statuses)>;

// Runs each command line through the shell, one after the other, with its
// standard error joined to its standard output, and writes what they print,
// unchanged and in order, into `file` (created mode 0600, or emptied). The
// name is opened without following a symbolic link, and only a regular file
// is written. A command that cannot be started is skipped. When a write
// fails, the commands still run to their end and the file keeps what was
// written before. Without `go_on`, every command runs.
CaptureResult capture(const QString& file, const QStringList& command_lines, const GoOn& go_on = {});

// True when `file` is a regular file (or a link to one) that can be opened
// for reading. Never waits, as opening a FIFO would.
bool can_read(const QString& file);

// Replaces the content of `pane` with the whole text of `file` (UTF-8), as
// plain text. False, with the pane left as it was, when the file cannot be
// read or is not a regular file.
bool show_file(const QString& file, QTextEdit* pane);

// The whole content of `file`, opened as show_file opens it; nothing when
// it cannot be read or is not a regular file.
std::optional<QByteArray> read_bytes(const QString& file);

// The text that show_file shows for a file holding `bytes`: UTF-8, with a
// leading byte order mark dropped.
QString text_of(const QByteArray& bytes);

// `text` single-quoted for the shell, a quote in it as '\''.
QString shell_quoted(const QString& text);

// True when a regular file, not a link to one, is at `file`.
bool is_regular_file(const QString& file);

// What became of a removal.
enum class RemoveStatus {
    Removed,     // a regular file was there and is gone
    Absent,      // nothing was there
    NotRegular,  // a link or something else that is not a regular file is there; it is left alone
    Failed,      // the regular file could not be removed
};

struct RemoveResult {
    RemoveStatus status = RemoveStatus::Removed;
    QString reason;  // for Failed
};

// Removes the regular file at `file`; never follows a link or removes
// anything else.
RemoveResult remove_regular_file(const QString& file);

// The characters that `pane` shows, with each line break as a line feed.
// Unlike toPlainText, keeps non-breaking spaces and line separators.
QString pane_text(const QTextEdit* pane);

// What became of a save.
enum class SaveStatus {
    Saved,
    NotWritable,  // the file cannot be opened for writing at all; it is untouched
    Failed,       // the save was attempted and failed; the file is as it was
};

struct SaveResult {
    SaveStatus status = SaveStatus::Saved;
    QString reason;  // for Failed and NotWritable
};

// Makes `text` (as UTF-8) the whole content of `file`, through a temporary
// file beside it that replaces the file only once it is complete. A symbolic
// link, or anything else that is not a regular file, at the name is refused.
SaveResult save_text(const QString& file, const QString& text);

}  // namespace commands
