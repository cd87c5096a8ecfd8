#include "app/capture.h"

#include "generator/files.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextDocument>
#include <QTextEdit>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace commands {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("quorlin", text);
}

CaptureResult refused(const QString& message, const QString& file)
{
    return {CaptureStatus::Refused, message.arg(file), {}};
}

QString system_reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens `file` into `in` for reading, without waiting: only a regular file
// (or a link to one) is opened, never a FIFO that no writer will come to.
bool open_for_reading(const QString& file, QFile& in)
{
    const int fd = generator::open_regular_file(QFile::encodeName(file).toStdString());
    if (fd < 0)
        return false;
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// The exit status of the shell as the shell itself gives it ($?), from the
// wait status that pclose returns.
int exit_status(int wait_status)
{
    if (wait_status == -1)
        return kNotStarted;
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return kNotStarted;
}

}  // namespace

CaptureResult capture(const QString& file, const QStringList& command_lines, const GoOn& go_on)
{
    // O_NOFOLLOW: a link at the name must not send the output (as root) to
    // its target. O_NONBLOCK: a FIFO there must not stall the dialog; it has
    // no effect on a regular file.
    const int out = ::open(QFile::encodeName(file).constData(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (out < 0) {
        if (errno == ELOOP)
            return refused(tr("%1 is a symbolic link; nothing was run."), file);
        if (errno == ENXIO)  // a FIFO without reader, or a device without driver
            return refused(tr("%1 is not a regular file; nothing was run."), file);
        return {CaptureStatus::Unwritable, {}, {}};
    }
    struct stat st {};
    if (::fstat(out, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(out);
        return refused(tr("%1 is not a regular file; nothing was run."), file);
    }

    char buffer[kCaptureBufferSize];
    bool writing = true;
    int write_error = 0;
    CaptureResult result;
    for (const QString& line : command_lines) {
        if (!result.exit_statuses.empty() && go_on && !go_on(result.exit_statuses))
            break;
        // The shell's own complaints (command not found, a redirection that
        // fails) go to its standard error, so it is joined before the line.
        const QByteArray shell_line = "exec 2>&1; " + line.toLocal8Bit();
        std::FILE* read_fp = ::popen(shell_line.constData(), "r");
        if (!read_fp) {
            result.exit_statuses.push_back(kNotStarted);
            continue;
        }
        std::size_t chars_read;
        // After a failed write the output is still read to its end, so that
        // the command is not left blocked on a full pipe.
        while ((chars_read = std::fread(buffer, 1, sizeof buffer, read_fp)) > 0)
            writing = writing && generator::write_all(out, std::string_view(buffer, chars_read), &write_error);
        result.exit_statuses.push_back(exit_status(::pclose(read_fp)));
    }
    ::close(out);
    if (!writing)
        result.message = tr("%1 could not hold all of the output (%2); what is shown is incomplete.")
                             .arg(file, system_reason(write_error));
    return result;
}

bool can_read(const QString& file)
{
    QFile in;
    return open_for_reading(file, in);
}

bool show_file(const QString& file, QTextEdit* pane)
{
    const std::optional<QByteArray> bytes = read_bytes(file);
    if (!bytes)
        return false;
    // Always plain text: a file that begins like HTML is shown as it is.
    pane->setPlainText(text_of(*bytes));
    return true;
}

std::optional<QByteArray> read_bytes(const QString& file)
{
    QFile in;
    if (!open_for_reading(file, in))
        return std::nullopt;
    QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QString text_of(const QByteArray& bytes)
{
    QStringDecoder decode(QStringConverter::Utf8);
    return decode(bytes);
}

QString shell_quoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool is_regular_file(const QString& file)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

RemoveResult remove_regular_file(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return {RemoveStatus::Absent, {}};
        return {RemoveStatus::Failed, system_reason(errno)};
    }
    if (!S_ISREG(st.st_mode))
        return {RemoveStatus::NotRegular, {}};
    // unlink removes a link that took the file's place meanwhile, never
    // what it points to.
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return {RemoveStatus::Failed, system_reason(errno)};
    return {};
}

QString pane_text(const QTextEdit* pane)
{
    QString text = pane->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

SaveResult save_text(const QString& file, const QString& text)
{
    const QByteArray name = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        // A save would replace the link's target, or put a file in the
        // place of whatever else is there.
        if (S_ISLNK(st.st_mode))
            return {SaveStatus::Failed, tr("it is a symbolic link")};
        if (!S_ISREG(st.st_mode))
            return {SaveStatus::Failed, tr("it is not a regular file")};
    }
    {
        const int probe = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (probe < 0)
            return {SaveStatus::NotWritable, system_reason(errno)};
        ::close(probe);
    }

    // Unbuffered: every write reaches the file at once, so that a failure
    // (a full disk) is seen here; buffered, a failure at the final flush is
    // not reported by commit(), which then puts a short file in place.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {SaveStatus::Failed, out.errorString()};
    const QByteArray bytes = text.toUtf8();
    if (out.write(bytes) != bytes.size()) {
        const QString reason = out.errorString();
        out.cancelWriting();
        return {SaveStatus::Failed, reason};
    }
    // commit() does not report a failed sync either; a file system that
    // fails it may not hold the data. EINVAL: the file system has no sync.
    if (::fsync(out.handle()) != 0 && errno != EINVAL) {
        const QString reason = system_reason(errno);
        out.cancelWriting();
        return {SaveStatus::Failed, reason};
    }
    if (!out.commit())
        return {SaveStatus::Failed, out.errorString()};
    return {};
}

}  // namespace commands
