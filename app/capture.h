// Running outside commands, showing files in the dialog's panes and saving
// a pane into a file.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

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

struct CaptureResult {
    CaptureStatus status = CaptureStatus::Ran;
    // For Refused, and for Ran when a write into the file failed (a full
    // disk): one line naming the file and the reason, for the pane.
    QString message;
};

// Runs each command line through the shell, one after the other, with its
// standard error joined to its standard output, and writes what they print,
// unchanged and in order, into `file` (created mode 0600, or emptied). The
// name is opened without following a symbolic link, and only a regular file
// is written. A command that cannot be started is skipped. When a write
// fails, the commands still run to their end and the file keeps what was
// written before.
CaptureResult capture(const QString& file, const QStringList& command_lines);

// True when `file` is a regular file (or a link to one) that can be opened
// for reading. Never waits, as opening a FIFO would.
bool can_read(const QString& file);

// Replaces the content of `pane` with the whole text of `file` (UTF-8), as
// plain text. False, with the pane left as it was, when the file cannot be
// read or is not a regular file.
bool show_file(const QString& file, QTextEdit* pane);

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
