#include "capture.h"

#include <QFile>
#include <QTextEdit>
#include <QTextStream>

#include <cstdio>

namespace commands {

bool capture(const QString& file, const QStringList& command_lines)
{
    // "e": the capture file is not handed down to the commands.
    std::FILE* out = std::fopen(QFile::encodeName(file).constData(), "wbe");
    if (!out)
        return false;

    char buffer[kCaptureBufferSize];
    for (const QString& line : command_lines) {
        std::FILE* read_fp = ::popen(line.toLocal8Bit().constData(), "r");
        if (!read_fp)
            continue;
        std::size_t chars_read;
        while ((chars_read = std::fread(buffer, 1, sizeof buffer, read_fp)) > 0)
            std::fwrite(buffer, 1, chars_read, out);
        ::pclose(read_fp);
    }
    std::fclose(out);
    return true;
}

bool show_file(const QString& file, QTextEdit* pane)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QTextStream stream(&in);
    stream.setEncoding(QStringConverter::Utf8);
    // setText keeps the pane's automatic plain/rich text detection.
    pane->setText(stream.readAll());
    return true;
}

}  // namespace commands
