#include "tests/app/support.h"

#include <QDir>
#include <QFile>

WorkDir::WorkDir() : previous_(QDir::currentPath())
{
    ok_ = dir_.isValid() && QDir::setCurrent(dir_.path());
}

WorkDir::~WorkDir()
{
    QDir::setCurrent(previous_);
}

namespace {

const char* const kCallLogVariable = "FAKE_CALL_LOG";

bool write_script(const QString& path, const QByteArray& body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("#!/bin/sh\n" + body);
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

}  // namespace

FakeCommands::FakeCommands() : previous_path_(qgetenv("PATH"))
{
    if (!dir_.isValid())
        return;
    ok_ = true;
    for (const char* name : {"make", "semodule", "audit2allow", "audit2why", "yum"}) {
        const QByteArray body = QByteArray("echo \"") + name + " $*\" >> \"$" + kCallLogVariable + "\"\n" +
                                "echo \"" + name + " $*\"\n" + "echo \"" + name + ": on standard error\" >&2\n";
        ok_ = ok_ && write_script(dir_.filePath(QString::fromLatin1(name)), body);
    }
    ok_ = ok_ && write_script(dir_.filePath(QStringLiteral("bigout")),
                              "i=0\n"
                              "while [ $i -lt 3000 ]; do printf 'line %04d\\n' $i; i=$((i+1)); done\n");
    qputenv(kCallLogVariable, QFile::encodeName(dir_.filePath(QStringLiteral("calls"))));
    qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + previous_path_);
    reset_calls();
}

FakeCommands::~FakeCommands()
{
    qputenv("PATH", previous_path_);
    qunsetenv(kCallLogVariable);
}

QStringList FakeCommands::calls() const
{
    const QString text = QString::fromUtf8(read_file(dir_.filePath(QStringLiteral("calls"))));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void FakeCommands::reset_calls() const
{
    write_file(dir_.filePath(QStringLiteral("calls")), QByteArray());
}

QByteArray fake_output(const QByteArray& command_line)
{
    const QByteArray name = command_line.left(command_line.indexOf(' '));
    return command_line + "\n" + name + ": on standard error\n";
}

QByteArray bigout_text()
{
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += QStringLiteral("line %1\n").arg(i, 4, 10, QLatin1Char('0')).toLatin1();
    return text;
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool write_file(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size();
}
