// Running outside commands and showing files in the dialog's panes.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>

class QTextEdit;

namespace commands {

// Size of the one transfer buffer between a command's pipe and its capture file.
inline constexpr std::size_t kCaptureBufferSize = 8600;

// Runs each command line through the shell, one after the other, and writes
// their standard output unchanged into `file` (created or emptied first).
// Standard error is left alone. A command that cannot be started is skipped.
// False when `file` cannot be opened for writing; then no command runs.
bool capture(const QString& file, const QStringList& command_lines);

// Replaces the content of `pane` with the whole text of `file` (UTF-8).
// False, with the pane left as it was, when the file cannot be read.
bool show_file(const QString& file, QTextEdit* pane);

}  // namespace commands
