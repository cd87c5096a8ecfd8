/*
 * Gives the dialog's tests a controlled environment: a working folder, shell scripts in place of
 * system tools, and file helpers for Qt's strings. The scripts are steered through environment
 * variables: PATH leads to them, one variable names their call log, another lists those that shall
 * fail. These belong to the whole process, so two FakeCommands at once would disturb each other.
 */
#include "tests/app/support.h"

#include "tests/common/test_shell.h"

#include "app/quorlin.h"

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

// Every dialog of the tests starts without the machine's policy: a run
// checks its rules against a policy only where a test names one.
const bool kNoMachinePolicy = [] {
    // Runs during static initialisation, before main(), so that a dialog made later finds the
    // changed default.
    quorlin::default_machine_paths().selinux_dir = "/nonexistent/selinux";
    return true;
}();

const char* const kCallLogVariable = "FAKE_CALL_LOG";
const char* const kFailVariable = "FAKE_FAIL";

const char* const kStandIns[] = {"make", "semodule", "audit2allow", "audit2why", "yum", "dnf", "apt-get"};

// A stand-in's script: it logs and prints its call, fails where asked, and
// make builds the packages it is asked for (empty files).
std::string stand_in(const std::string& name)
{
    // The blanks around list and name make the match whole-word: with "make yum" in FAKE_FAIL, "
    // yum " is found in " make yum ".
    std::string body = "echo \"" + name + " $*\" >> \"$" + kCallLogVariable + "\"\n" + "echo \"" + name +
                       " $*\"\n" + "echo \"" + name + ": on standard error\" >&2\n" +
                       "case \" $" + kFailVariable + " \" in *\" " + name + " \"*) exit 2;; esac\n";
    // Stands after the exit of a failing run, so a make told to fail leaves no package.
    if (name == "make")
        body += "for a in \"$@\"; do case $a in *.pp) : > \"$a\";; esac; done\n";
    return body;
}

}  // namespace

FakeCommands::FakeCommands() : previous_path_(qgetenv("PATH"))
{
    for (const char* name : kStandIns) {
        testsupport::write_script(dir_.file(name), stand_in(name));
        ok_ = ok_ && testsupport::file_exists(dir_.file(name));
    }
    testsupport::write_script(dir_.file("bigout"),
                              "i=0\n"
                              "while [ $i -lt 3000 ]; do printf 'line %04d\\n' $i; i=$((i+1)); done\n");
    ok_ = ok_ && testsupport::file_exists(dir_.file("bigout"));
    qputenv(kCallLogVariable, QByteArray::fromStdString(dir_.file("calls")));
    // The old PATH stays behind the scripts' folder, since captured lines may also use real tools
    // such as grep.
    qputenv("PATH", QByteArray::fromStdString(dir_.path()) + ":" + previous_path_);
    reset_calls();
}

FakeCommands::~FakeCommands()
{
    qputenv("PATH", previous_path_);
    qunsetenv(kCallLogVariable);
    qunsetenv(kFailVariable);
}

void FakeCommands::fail(const QStringList& names) const
{
    if (names.isEmpty())
        qunsetenv(kFailVariable);
    else
        qputenv(kFailVariable, names.join(QLatin1Char(' ')).toUtf8());
}

QByteArray FakeCommands::folder_with(const QStringList& names) const
{
    // The names are part of the folder's name, so that different sets do not mix; no names give an
    // empty folder.
    const std::string folder = dir_.file("only-" + names.join(QLatin1Char('-')).toStdString());
    testsupport::run_shell("mkdir -p " + testsupport::quoted(folder), nullptr);
    for (const QString& name : names)
        testsupport::write_script(folder + "/" + name.toStdString(), stand_in(name.toStdString()));
    return QByteArray::fromStdString(folder);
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
    // Needs a blank in command_line even without arguments, as the scripts print one after their
    // name.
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
