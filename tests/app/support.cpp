#include "tests/app/support.h"

#include <QDir>
#include <QFile>

CurrentDir::CurrentDir(const std::string& dir) : previous_(QDir::currentPath())
{
    ok_ = QDir::setCurrent(QFile::decodeName(QByteArray::fromStdString(dir)));
}

CurrentDir::~CurrentDir()
{
    QDir::setCurrent(previous_);
}

namespace {

const char* const kCallLogVariable = "FAKE_CALL_LOG";

}  // namespace

FakeCommands::FakeCommands() : previous_path_(qgetenv("PATH"))
{
    for (const char* name : {"make", "semodule", "audit2allow", "audit2why", "yum"}) {
        const std::string body = std::string("echo \"") + name + " $*\" >> \"$" + kCallLogVariable + "\"\n" +
                                 "echo \"" + name + " $*\"\n" + "echo \"" + name + ": on standard error\" >&2\n";
        testsupport::write_script(dir_.file(name), body);
        ok_ = ok_ && testsupport::file_exists(dir_.file(name));
    }
    testsupport::write_script(dir_.file("bigout"),
                              "i=0\n"
                              "while [ $i -lt 3000 ]; do printf 'line %04d\\n' $i; i=$((i+1)); done\n");
    ok_ = ok_ && testsupport::file_exists(dir_.file("bigout"));
    qputenv(kCallLogVariable, QByteArray::fromStdString(dir_.file("calls")));
    qputenv("PATH", QByteArray::fromStdString(dir_.path()) + ":" + previous_path_);
    reset_calls();
}

FakeCommands::~FakeCommands()
{
    qputenv("PATH", previous_path_);
    qunsetenv(kCallLogVariable);
}

QStringList FakeCommands::calls() const
{
    const QString text = QString::fromStdString(testsupport::read_file(dir_.file("calls")));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void FakeCommands::reset_calls() const
{
    testsupport::write_file(dir_.file("calls"), "");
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
    return QByteArray::fromStdString(testsupport::read_file(QFile::encodeName(path).toStdString()));
}

void write_file(const QString& path, const QByteArray& content)
{
    testsupport::write_file(QFile::encodeName(path).toStdString(), content.toStdString());
}
