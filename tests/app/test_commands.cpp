// The capture of command output and the command buttons, with stand-in
// commands on PATH so that no real tool runs.
#include "app/capture.h"
#include "app/quorlin.h"
#include "tests/app/support.h"

#include "generator/run.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name is relative, so it stands for a file in the current folder: the temporary one that
// init() enters, or the private mount for the tests that move there.
const QString kSource = QStringLiteral("my_policy_by_quorlin.te");
const QString kEarlierStatus = QStringLiteral("earlier status");
const QString kUpperBefore = QStringLiteral("upper pane before");
// prepare() puts this text into the lower pane, where the pink button takes it for the user's own
// source. A module source that holds these words after a click therefore shows that the pane was
// saved.
const QString kLowerBefore = QStringLiteral("lower pane before");

// The messages from here to kNoPackageTool are compared whole with the status line or a pane, so a
// change of wording in the dialog needs the same change here.
const QString kInstalled = QStringLiteral("Please click module_list button and check policy has been installed !");
const QString kRemoved = QStringLiteral("Please click module_list button and check policy has been removed !");
const QString kYum =
    QStringLiteral("yum install/updating SELinx related rpms and audit rpm. Please wait for a while...");

const QString kBuildFailed =
    QStringLiteral("The module did not build, so nothing was installed: see the messages below.");
const QString kInstallFailed = QStringLiteral("semodule did not install the module: see the messages below.");
const QString kRemoveFailed = QStringLiteral("semodule did not remove the module: see the messages below.");
const QString kNoPackageTool =
    QStringLiteral("No package tool was found: none of yum, dnf and apt-get is in PATH; nothing was run.");

// Constants of one file are initialised from top to bottom, so this one has to stand above
// kInstallCalls and kInstallOutput, which are built from it.
const QByteArray kBuildCall = "make -f /usr/share/selinux/devel/Makefile my_policy_by_quorlin.pp";
const QStringList kInstallCalls = {kBuildCall, "semodule -i my_policy_by_quorlin.pp"};
const QByteArray kInstallOutput = fake_output(kBuildCall) + fake_output("semodule -i my_policy_by_quorlin.pp");
const QString kPackage = QStringLiteral("my_policy_by_quorlin.pp");

// The tests that expect no capture file look for these names only: a button with a new capture
// file needs its name added here, or a file written by mistake goes unnoticed.
const QStringList kCaptureFiles = {"load_my_policy", "module_list", "remove_echo",
                                   "local_te_why",   "local.te",    "yum_update"};

// Looks in the current folder and returns the names in the order of kCaptureFiles.
// QFileInfo::exists() follows links, so a link counts only where its target exists.
QStringList existing_capture_files()
{
    QStringList present;
    for (const QString& f : kCaptureFiles)
        if (QFileInfo::exists(f))
            present << f;
    return present;
}

// Returns the permission bits without the file type: a regular file's 0100600 becomes 0600. A
// failed stat() gives 0, which differs from the modes that the tests expect.
unsigned mode_of(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The status line after a save that failed; `reason` is the part in brackets, either the dialog's
// own words or the system's error text.
QString not_saved(const QString& reason)
{
    return QStringLiteral("Could not save ./my_policy_by_quorlin.te (%1); nothing was built.").arg(reason);
}

// A working directory with a tiny file system of its own, set up by
// private_mounts.sh inside a private mount namespace; empty elsewhere.
QString private_mounts_dir()
{
    return QString::fromLocal8Bit(qgetenv("QUORLIN_TEST_PRIVATE_MOUNTS"));
}

// Writes into `path` until the file system holds no more.
void fill_disk(const QString& path)
{
    // Unbuffered, so that each write reaches the file system at once and its result tells whether
    // there was room. A failing QVERIFY leaves this helper only, not the test that called it.
    QFile filler(path);
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'x');
    // Whole blocks fill the disk quickly. When one no longer fits entirely, the loop after it goes
    // on byte by byte, so that not even a very small save finds room.
    while (filler.write(block) == block.size()) {
    }
    while (filler.write("x", 1) == 1) {
    }
}

// For its lifetime, no file of this process or its children grows past
// `bytes`: a write beyond fails with EFBIG, as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        // By default a write past the limit raises SIGXFSZ, which ends the process. With the
        // signal ignored the write fails with EFBIG instead, and since an ignored signal stays
        // ignored across exec, the commands that the shell starts get the same error.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old_limit_;
        // Only the soft limit goes down. The hard limit keeps its old value, so the destructor may
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the constructor in reverse: the limit goes back first, then the signal's handler. The
    // other way round there would be a moment in which a long write could end the process.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    struct rlimit old_limit_ {};
    void (*old_handler_)(int) = SIG_DFL;
    bool ok_ = false;
};

}  // namespace

class CommandTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeCommands> fakes_;
    std::unique_ptr<TempDir> work_;
    // Holds the process in the folder of work_, so it is made after work_ and has to be released
    // before it.
    std::unique_ptr<CurrentDir> in_work_;
    // Stand-ins for the machine's files, outside the working directory.
    std::unique_ptr<TempDir> machine_;

    // The machine as the dialog sees it in these tests: SELinux enabled,
    // and an audit log of the test's own.
    quorlin::MachinePaths machine_paths() const
    {
        // A copy, so that what a test changes in its paths does not reach the shared defaults.
        // init() creates only the enforce file: the folder "selinux" does not exist, and with it
        // these tests have no installed policy.
        quorlin::MachinePaths paths = quorlin::default_machine_paths();
        paths.audit_log = machine_->file("audit.log");
        paths.selinux_enforce = QString::fromStdString(machine_->file("enforce"));
        paths.selinux_dir = machine_->file("selinux");
        return paths;
    }

    // A shown dialog with recognisable content in both panes and the status line.
    void prepare(quorlin& d) const
    {
        // Set before the dialog is shown and used. A test that needs other paths calls
        // set_machine_paths() again after prepare(), since this call would replace them.
        d.set_machine_paths(machine_paths());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The text set in the lower pane counts as the user's, so a pink click would save it. A
        // test that wants the source on disk to be built empties textEdit2 first.
        d.textEdit1->setText(kUpperBefore);
        d.textEdit2->setText(kLowerBefore);
        d.status_label_1->setText(kEarlierStatus);
    }

    // A full click of press and release, so slots of both pressed and clicked run. Tests that want
    // the click's slot alone emit clicked() instead, because the yum button already sets the
    // status line on the press.
    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // One row for each button that captures a command's output: the button,
    // its capture file and whether it shows it in the lower pane.
    static void capture_button_rows()
    {
        // Shared by the tests that spoil each capture file in turn. lower_pane picks textEdit2
        // when true and textEdit1 when false.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("lower_pane");
        QTest::newRow("module_list") << "module_list" << "module_list" << true;
        QTest::newRow("remove") << "remove_policy" << "remove_echo" << true;
        QTest::newRow("audit2allow") << "audit2allow" << "local.te" << false;
        QTest::newRow("audit2why") << "audit2why" << "local_te_why" << false;
        QTest::newRow("yum") << "yum_install_update" << "yum_update" << false;
        QTest::newRow("install") << "load_my_policy" << "load_my_policy" << true;
    }

    // Puts the cursor at the end of the lower pane and types like a user.
    static void backspace_at_end(QTextEdit* pane, int times)
    {
        // With times 0 it only sets the focus and moves the cursor to the end, which
        // pink_never_saves_command_output() uses for its "end" key.
        pane->setFocus();
        pane->moveCursor(QTextCursor::End);
        for (int i = 0; i < times; ++i)
            QTest::keyClick(pane, Qt::Key_Backspace);
    }

private slots:
    void initTestCase()
    {
        fakes_ = std::make_unique<FakeCommands>();
        QVERIFY(fakes_->ok());
    }
    void cleanupTestCase() { fakes_.reset(); }
    void init()
    {
        // The folder has to exist before CurrentDir can enter it. QtTest calls init() before each
        // data row too, so rows do not see each other's files.
        work_ = std::make_unique<TempDir>();
        in_work_ = std::make_unique<CurrentDir>(work_->path());
        QVERIFY(in_work_->ok());
        machine_ = std::make_unique<TempDir>();
        // This file makes SELinux count as enabled. Tests of a disabled machine point
        // selinux_enforce at a name that does not exist.
        write_file(QString::fromStdString(machine_->file("enforce")), "1\n");
        fakes_->reset_calls();
        fakes_->fail({});
        // The time range belongs to the process, not to the dialog, so a range fixed by one test's
        // green click would otherwise reach the next test.
        generator::process_time_range() = generator::TimeRange{};
    }
    void cleanup()
    {
        // Goes back to the previous folder first, while the test's folder is still owned; only
        // then are the two folders let go.
        in_work_.reset();
        work_.reset();
        machine_.reset();
    }

    // ---- the capture procedure on its own

    void capture_writes_output_data()
    {
        // `file` is the exact content expected in the capture file, both streams together.
        QTest::addColumn<QStringList>("command_lines");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("longer than the buffer, complete and in order") << QStringList{"bigout"} << bigout_text();
        QTest::newRow("two commands, one after the other")
            << QStringList{"printf 'first\\n'", "printf 'second'"} << QByteArray("first\nsecond");
        QTest::newRow("two long outputs") << QStringList{"bigout", "bigout"} << bigout_text() + bigout_text();
        QTest::newRow("nothing printed") << QStringList{"true"} << QByteArray();
        // printf makes the bytes from octal escapes. The expected value carries its length, 7,
        // because the literal holds a NUL at which a plain conversion would stop: a, NUL, b, CR,
        // LF and the two bytes of an accented e.
        QTest::newRow("bytes pass unchanged")
            << QStringList{"printf 'a\\000b\\r\\n\\303\\251'"} << QByteArray("a\0b\r\n\xc3\xa9", 7);
        QTest::newRow("standard error joins standard output, in order")
            << QStringList{"printf 'out1\\n'; printf 'err1\\n' >&2; printf 'out2\\n'", "printf 'err2' >&2"}
            << QByteArray("out1\nerr1\nout2\nerr2");
        QTest::newRow("shell syntax passes to the shell")
            << QStringList{"printf 'x\\ny\\n' | grep y > /dev/null && printf 'piped'"} << QByteArray("piped");
    }
    void capture_writes_output()
    {
        QFETCH(QStringList, command_lines);
        QFETCH(QByteArray, file);
        // With old content in place, the row whose command prints nothing also shows that the file
        // is emptied and not just left alone.
        write_file("capture", "old content that must go away");
        QCOMPARE(commands::capture(QStringLiteral("capture"), command_lines).status, commands::CaptureStatus::Ran);
        QCOMPARE(read_file("capture"), file);
    }

    // The shell's own complaints are captured too, not only the commands'.
    void capture_holds_the_shells_complaints_data()
    {
        QTest::addColumn<QString>("command_line");
        QTest::addColumn<QStringList>("complaint");
        QTest::newRow("command not found")
            << "quorlin-test-no-such-command" << QStringList{"quorlin-test-no-such-command", "not found"};
        QTest::newRow("input redirection that fails")
            << "cat < ./quorlin-test-no-such-input" << QStringList{"quorlin-test-no-such-input"};
    }
    // The second command line proves two things: a failing first line does not end the capture,
    // and the complaint stands before later output, closed by its own newline.
    void capture_holds_the_shells_complaints()
    {
        QFETCH(QString, command_line);
        QFETCH(QStringList, complaint);
        QCOMPARE(commands::capture(QStringLiteral("capture"), {command_line, "printf 'after'"}).status,
                 commands::CaptureStatus::Ran);
        const QByteArray file = read_file("capture");
        // Looks for single words only, because shells differ in how they phrase the rest of the
        // message.
        for (const QString& word : complaint)
            QVERIFY2(file.contains(word.toUtf8()), file.constData());
        QVERIFY2(file.endsWith("\nafter"), file.constData());
    }

    // Something other than a regular file at a capture file's name is never
    // written through, and nothing runs.
    void capture_refuses_what_is_not_a_regular_file_data()
    {
        // `kind` selects what is placed at the name "capture"; the two kinds of link share one
        // message, whether or not their target exists.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("link to a file") << "link" << "capture is a symbolic link; nothing was run.";
        QTest::newRow("dangling link") << "dangling" << "capture is a symbolic link; nothing was run.";
        QTest::newRow("FIFO without reader") << "fifo" << "capture is not a regular file; nothing was run.";
    }
    void capture_refuses_what_is_not_a_regular_file()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        write_file("target", "precious");
        // The dangling link points to a name that does not exist yet. Opening it for writing would
        // create new_target, which is why its absence is checked at the end.
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("target"), QStringLiteral("capture")));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(QStringLiteral("new_target"), QStringLiteral("capture")));
        else
            QCOMPARE(::mkfifo("capture", 0600), 0);

        // Either command would leave a trace if it ran: the first a marker file, the second a line
        // in the call log.
        const commands::CaptureResult result =
            commands::capture(QStringLiteral("capture"), {"printf ran > marker", "semodule -l"});
        QCOMPARE(result.status, commands::CaptureStatus::Refused);
        QCOMPARE(result.message, message);
        QVERIFY(!QFileInfo::exists(QStringLiteral("marker")));
        QCOMPARE(fakes_->calls(), QStringList{});
        QCOMPARE(read_file("target"), QByteArray("precious"));
        QVERIFY(!QFileInfo::exists(QStringLiteral("new_target")));
    }

    void capture_reports_each_exit_status_data()
    {
        QTest::addColumn<QStringList>("command_lines");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("success and failure")
            << QStringList{"printf 'one\\n'", "printf 'two\\n'; exit 3"} << QList<int>{0, 3}
            << QByteArray("one\ntwo\n");
        // 127 is the status a shell gives for a command it cannot find.
        QTest::newRow("a command that is not found") << QStringList{"quorlin-test-no-such-command"}
                                                    << QList<int>{127} << QByteArray();
        // $$ is the shell's own process number, so the shell ends itself by the signal. The result
        // is expected in the shell's convention of 128 plus the signal number: 128 + 15 = 143.
        QTest::newRow("ended by a signal") << QStringList{"kill -TERM $$"} << QList<int>{128 + SIGTERM}
                                          << QByteArray();
        QTest::newRow("long output") << QStringList{"bigout; exit 1"} << QList<int>{1} << bigout_text();
    }
    void capture_reports_each_exit_status()
    {
        QFETCH(QStringList, command_lines);
        QFETCH(QList<int>, statuses);
        QFETCH(QByteArray, file);
        const commands::CaptureResult result = commands::capture(QStringLiteral("capture"), command_lines);
        QCOMPARE(result.status, commands::CaptureStatus::Ran);
        QCOMPARE(QList<int>(result.exit_statuses.begin(), result.exit_statuses.end()), statuses);
        // Compares the end only: in the row of the command that is not found the file holds the
        // shell's complaint, whose wording varies. The expected bytes there are empty, and any
        // content ends with those.
        QVERIFY(read_file("capture").endsWith(file));
    }

    // The capture asks before each further command, and ends where told.
    void capture_goes_on_only_where_told()
    {
        QList<QList<int>> asked;
        // Gets the statuses of the commands run so far, the latest at the back. After "a" it is
        // asked with {0} and agrees; after "b" with {0, 4} and declines, so "c" does not run and
        // the file holds "ab".
        const auto go_on = [&asked](const std::vector<int>& so_far) {
            asked << QList<int>(so_far.begin(), so_far.end());
            return so_far.back() == 0;
        };
        commands::CaptureResult result =
            commands::capture(QStringLiteral("capture"), {"printf 'a'", "printf 'b'; exit 4", "printf 'c'"}, go_on);
        QCOMPARE(read_file("capture"), QByteArray("ab"));
        QCOMPARE(QList<int>(result.exit_statuses.begin(), result.exit_statuses.end()), (QList<int>{0, 4}));
        QCOMPARE(asked, (QList<QList<int>>{{0}, {0, 4}}));
        // An empty function as the question. The first command fails with 1, yet the second still
        // runs.
        result = commands::capture(QStringLiteral("capture"), {"exit 1", "printf 'b'"}, {});
        QCOMPARE(read_file("capture"), QByteArray("b"));  // without a question, every command runs
        QCOMPARE(result.exit_statuses.size(), std::size_t(2));
    }

    void capture_files_are_private()
    {
        QCOMPARE(commands::capture(QStringLiteral("capture"), {"true"}).status, commands::CaptureStatus::Ran);
        // The capture file is new here, so this is the mode it is created with: the owner may read
        // and write it, group and others have no access to the output.
        QCOMPARE(mode_of(QStringLiteral("capture")), 0600u);
    }

    void show_file_replaces_the_pane_data()
    {
        QTest::addColumn<QStringList>("command_lines");
        QTest::addColumn<QString>("pane");
        QTest::newRow("long output") << QStringList{"bigout"} << QString::fromLatin1(bigout_text());
        QTest::newRow("two commands") << QStringList{"printf 'first\\n'", "printf 'second'"}
                                      << QStringLiteral("first\nsecond");
        QTest::newRow("nothing printed empties the pane") << QStringList{"true"} << QString();
        QTest::newRow("UTF-8 text") << QStringList{"printf 'caf\\303\\251'"} << QStringLiteral("caf\u00e9");
        // QTextEdit::setText() guesses the format and would take such text for HTML. The row holds
        // show_file() to the file's literal characters.
        QTest::newRow("text that looks like HTML stays as it is")
            << QStringList{"printf '<b>bold</b> &amp; <i>x\\n'"} << QStringLiteral("<b>bold</b> &amp; <i>x\n");
    }
    void show_file_replaces_the_pane()
    {
        QFETCH(QStringList, command_lines);
        QFETCH(QString, pane);
        QTextEdit edit;
        edit.setText(QStringLiteral("previous"));
        QCOMPARE(commands::capture(QStringLiteral("capture"), command_lines).status, commands::CaptureStatus::Ran);
        QVERIFY(commands::show_file(QStringLiteral("capture"), &edit));
        QCOMPARE(edit.toPlainText(), pane);
        // Checked through both readings of the pane, the widget's own and commands::pane_text().
        // For the texts of these rows the two have to agree.
        QCOMPARE(commands::pane_text(&edit), pane);
    }

    void show_file_leaves_the_pane_when_unreadable()
    {
        QTextEdit edit;
        edit.setText(QStringLiteral("previous"));
        QVERIFY(!commands::show_file(QStringLiteral("missing"), &edit));
        // A directory exists but has no text to read. It must be refused like the missing file,
        // with the pane left as it was.
        QVERIFY(QDir().mkdir(QStringLiteral("a_directory")));
        QVERIFY(!commands::show_file(QStringLiteral("a_directory"), &edit));
        QCOMPARE(edit.toPlainText(), QStringLiteral("previous"));
    }

    void unwritable_capture_file_runs_nothing()
    {
        // A directory at the name cannot be opened for writing even by root, so the case works
        // whatever user runs the tests, which a file without write permission would not.
        QVERIFY(QDir().mkdir(QStringLiteral("capture")));
        QCOMPARE(commands::capture(QStringLiteral("capture"), {"printf ran > marker", "semodule -l"}).status,
                 commands::CaptureStatus::Unwritable);
        QVERIFY(!QFileInfo::exists(QStringLiteral("marker")));
        QCOMPARE(fakes_->calls(), QStringList{});
        QVERIFY(QFileInfo(QStringLiteral("capture")).isDir());
    }

    // A capture file that cannot take all of the output keeps what it took,
    // the commands still run to their end, and the result says so.
    void capture_says_when_the_file_cannot_hold_the_output()
    {
        commands::CaptureResult result;
        // Noted inside the block but checked after it, so that the comparisons and what QtTest
        // prints about them happen with the old limit back in force.
        bool limited = false;
        {
            // bigout prints 30000 bytes in lines of 10, so the file takes the first 1000 lines and
            // no more. The marker's 3 bytes fit below the limit, which lets the second command
            // show that it ran.
            const FileSizeLimit limit(10000);
            limited = limit.ok();
            result = commands::capture(QStringLiteral("capture"), {"bigout", "printf ran > marker"});
        }
        QVERIFY(limited);
        QCOMPARE(result.status, commands::CaptureStatus::Ran);
        QCOMPARE(result.message, QStringLiteral("capture could not hold all of the output (File too large); "
                                                "what is shown is incomplete."));
        QCOMPARE(read_file("capture"), bigout_text().left(10000));
        QCOMPARE(read_file("marker"), QByteArray("ran"));
    }

    // ---- the command buttons

    void command_buttons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("lower_pane");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("status");

        QTest::newRow("module_list") << "module_list" << "module_list" << true << QStringList{"semodule -l"}
                                     << fake_output("semodule -l") << kEarlierStatus;
        QTest::newRow("remove") << "remove_policy" << "remove_echo" << true
                                << QStringList{"semodule -r my_policy_by_quorlin"}
                                << fake_output("semodule -r my_policy_by_quorlin") << kRemoved;
        QTest::newRow("audit2allow") << "audit2allow" << "local.te" << false
                                     << QStringList{"audit2allow -m local -a"}
                                     << fake_output("audit2allow -m local -a") << kEarlierStatus;
        // The shell opens the audit log for audit2why's input; without a
        // readable log it does not start the command but says why.
        const bool log_readable = QFileInfo(QStringLiteral("/var/log/audit/audit.log")).isReadable();
        QTest::newRow("audit2why") << "audit2why" << "local_te_why" << false
                                   << (log_readable ? QStringList{"audit2why "} : QStringList{})
                                   << (log_readable ? fake_output("audit2why ") : QByteArray())
                                   << kEarlierStatus;
        const QByteArray yum_args = "audit selinux-policy* libsepol policycoreutils checkpolicy";
        QTest::newRow("yum") << "yum_install_update" << "yum_update" << false
                             << QStringList{"yum -y install " + yum_args, "yum -y update " + yum_args}
                             << fake_output("yum -y install " + yum_args) + fake_output("yum -y update " + yum_args)
                             << kYum;
        QTest::newRow("install") << "load_my_policy" << "load_my_policy" << true << kInstallCalls
                                 << kInstallOutput << kInstalled;
    }
    void command_buttons()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(bool, lower_pane);
        QFETCH(QStringList, calls);
        QFETCH(QByteArray, output);
        QFETCH(QString, status);

        // The install row needs a module source, or its click would do nothing. In every row the
        // last check wants the file unchanged.
        write_file(kSource, "module source\n");
        quorlin d;
        prepare(d);
        // An empty pane makes the pink button build the source on disk; with prepare()'s text
        // still there it would save that text over the source first.
        if (button == QLatin1String("load_my_policy"))
            d.textEdit2->clear();
        auto* b = d.findChild<QPushButton*>(button);
        QVERIFY(b);
        click(b);

        QCOMPARE(fakes_->calls(), calls);
        // Only the clicked button's own file may have appeared, none of the others in
        // kCaptureFiles.
        QCOMPARE(existing_capture_files(), QStringList{file});
        if (calls.isEmpty()) {
            // audit2why without a readable audit log: the shell's complaint.
            QVERIFY2(read_file(file).contains("/var/log/audit/audit.log"), read_file(file).constData());
        } else {
            QCOMPARE(read_file(file), output);
        }
        // Each button writes to one pane only; the other has to keep the text from prepare().
        QTextEdit* shown = lower_pane ? d.textEdit2 : d.textEdit1;
        QTextEdit* other = lower_pane ? d.textEdit1 : d.textEdit2;
        QCOMPARE(shown->toPlainText(), QString::fromUtf8(read_file(file)));
        QCOMPARE(other->toPlainText(), lower_pane ? kUpperBefore : QString(kLowerBefore));
        QCOMPARE(d.status_label_1->text(), status);
        QCOMPARE(read_file(kSource), QByteArray("module source\n"));
    }

    // The pane shows what the capture file took and then why the rest is missing.
    void cut_short_capture_is_shown_with_the_reason()
    {
        quorlin d;
        prepare(d);
        {
            // Room for the stand-in's call log, not for all of its output.
            const FileSizeLimit limit(20);
            QVERIFY(limit.ok());
            click(d.module_list);
        }
        QCOMPARE(fakes_->calls(), QStringList{"semodule -l"});
        // The output has 40 bytes: 12 for the call with its newline and 28 for the line on
        // standard error. Cut at 20 it ends after the second "semodule". The call log needs only
        // the first 12 and stays whole.
        const QByteArray taken = fake_output("semodule -l").left(20);
        QCOMPARE(read_file("module_list"), taken);
        QCOMPARE(d.textEdit2->toPlainText(),
                 QString::fromUtf8(taken) +
                     QStringLiteral("\n./module_list could not hold all of the output (File too large); "
                                    "what is shown is incomplete."));
        QCOMPARE(d.textEdit1->toPlainText(), kUpperBefore);
    }

    void yum_message_is_set_on_press()
    {
        quorlin d;
        prepare(d);
        // Press and release are sent apart to see what each one does: the message is there after
        // the press, while the log and the capture file stay empty until the release completes the
        // click.
        QTest::mousePress(d.yum_install_update, Qt::LeftButton);
        QCOMPARE(d.status_label_1->text(), kYum);
        QCOMPARE(fakes_->calls(), QStringList{});
        QVERIFY(!QFileInfo::exists(QStringLiteral("yum_update")));
        QTest::mouseRelease(d.yum_install_update, Qt::LeftButton);
        QCOMPARE(fakes_->calls().size(), 2);
        QCOMPARE(d.status_label_1->text(), kYum);
    }

    void unwritable_capture_file_changes_nothing_data() { capture_button_rows(); }
    void unwritable_capture_file_changes_nothing()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        // A directory with the capture file's name makes the capture unwritable, also for root.
        QVERIFY(QDir().mkdir(file));
        write_file(kSource, "module source\n");
        quorlin d;
        prepare(d);
        auto* b = d.findChild<QPushButton*>(button);
        QVERIFY(b);
        // Only the click: the yum message belongs to the press.
        emit b->clicked();
        QCOMPARE(fakes_->calls(), QStringList{});
        QCOMPARE(d.textEdit1->toPlainText(), kUpperBefore);
        QCOMPARE(d.status_label_1->text(), kEarlierStatus);
        if (button == QLatin1String("load_my_policy")) {
            // The pane is saved before the build would start.
            QCOMPARE(read_file(kSource), kLowerBefore.toUtf8());
        } else {
            QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore);
            QCOMPARE(read_file(kSource), QByteArray("module source\n"));
        }
    }

    void yum_patterns_reach_yum_unexpanded()
    {
        // Unquoted, the shell would turn the pattern into this file's name.
        write_file("selinux-policy-evil.rpm", "");
        quorlin d;
        prepare(d);
        click(d.yum_install_update);
        // The same pattern is expected in both calls, with its asterisk, although a matching file
        // lies in the working folder.
        const QString args = QStringLiteral("audit selinux-policy* libsepol policycoreutils checkpolicy");
        QCOMPARE(fakes_->calls(), (QStringList{"yum -y install " + args, "yum -y update " + args}));
    }

    // On a machine without the command the pane shows the shell's complaint,
    // and the status line says that it failed.
    void missing_command_shows_the_shells_complaint_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("lower_pane");
        QTest::addColumn<QString>("status");
        QTest::newRow("remove without semodule") << "remove_policy" << "semodule" << true << kRemoveFailed;
        QTest::newRow("module_list without semodule") << "module_list" << "semodule" << true << kEarlierStatus;
        QTest::newRow("audit2allow missing") << "audit2allow" << "audit2allow" << false << kEarlierStatus;
    }
    void missing_command_shows_the_shells_complaint()
    {
        QFETCH(QString, button);
        QFETCH(QString, command);
        QFETCH(bool, lower_pane);
        QFETCH(QString, status);
        // A PATH on which the shell finds no command at all.
        const TempDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(empty.path()));
        quorlin d;
        prepare(d);
        click(d.findChild<QPushButton*>(button));
        qputenv("PATH", path);
        const QString shown = (lower_pane ? d.textEdit2 : d.textEdit1)->toPlainText();
        // One complaint and one newline: the pane holds that single line and nothing else.
        QCOMPARE(shown.count(command + QStringLiteral(": not found")), 1);
        QCOMPARE(shown.count(QLatin1Char('\n')), 1);
        QCOMPARE(d.status_label_1->text(), status);
    }

    // The package button runs the first of yum, dnf and apt-get that the
    // PATH holds at the click; without any it runs nothing and says so.
    void package_button_uses_the_package_tool_there_is_data()
    {
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QStringList>("calls");
        const QString yum_args = QStringLiteral("audit selinux-policy* libsepol policycoreutils checkpolicy");
        const QString apt_args = QStringLiteral(
            "auditd selinux-policy-default selinux-policy-dev policycoreutils checkpolicy semodule-utils");
        // The rows take one tool away at a time, so each shows which is preferred among those
        // left: yum before dnf before apt-get.
        QTest::newRow("yum, dnf and apt-get") << QStringList{"yum", "dnf", "apt-get"}
                                             << QStringList{"yum -y install " + yum_args, "yum -y update " + yum_args};
        QTest::newRow("dnf and apt-get") << QStringList{"dnf", "apt-get"}
                                        << QStringList{"dnf -y install " + yum_args, "dnf -y update " + yum_args};
        // apt-get gets package names of its own, and the second of its two calls is an install
        // restricted to upgrades, where yum and dnf use update.
        QTest::newRow("apt-get only") << QStringList{"apt-get"}
                                     << QStringList{"apt-get -y install " + apt_args,
                                                    "apt-get -y install --only-upgrade " + apt_args};
        QTest::newRow("none") << QStringList{} << QStringList{};
    }
    void package_button_uses_the_package_tool_there_is()
    {
        QFETCH(QStringList, tools);
        QFETCH(QStringList, calls);
        // A pattern the shell would expand, were it not quoted.
        write_file("selinux-policy-evil.rpm", "");
        // The stand-in prints the variable that the apt-get lines set.
        const QByteArray folder = fakes_->folder_with(tools);
        const QByteArray path = qgetenv("PATH");
        quorlin d;
        prepare(d);
        // Looked up at the click, not when the dialog was made.
        qputenv("PATH", folder);
        // Sent as press and release, so the status line gets the yum message in every row, also in
        // the one where no tool is found.
        QTest::mousePress(d.yum_install_update, Qt::LeftButton);
        QTest::mouseRelease(d.yum_install_update, Qt::LeftButton);
        qputenv("PATH", path);

        QCOMPARE(fakes_->calls(), calls);
        QCOMPARE(d.status_label_1->text(), kYum);
        QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore);
        if (calls.isEmpty()) {
            // With no tool there is no capture file to show, so the reason goes straight to the
            // upper pane.
            QCOMPARE(d.textEdit1->toPlainText(), kNoPackageTool);
            QVERIFY(!QFileInfo::exists(QStringLiteral("yum_update")));
        } else {
            QByteArray output;
            for (const QString& call : calls)
                output += fake_output(call.toUtf8());
            QCOMPARE(read_file("yum_update"), output);
            QCOMPARE(d.textEdit1->toPlainText(), QString::fromUtf8(output));
        }
    }

    // The environment of the apt-get lines reaches apt-get.
    void apt_get_runs_without_questions()
    {
        // Holds an apt-get that prints the variable in place of its call, so the capture file
        // itself shows the environment. yum and dnf are not there, which leaves apt-get as the
        // choice.
        const TempDir tools;
        testsupport::write_script(tools.file("apt-get"), "echo \"frontend=$DEBIAN_FRONTEND\"\n");
        const QByteArray path = qgetenv("PATH");
        quorlin d;
        prepare(d);
        qputenv("PATH", QByteArray::fromStdString(tools.path()));
        click(d.yum_install_update);
        qputenv("PATH", path);
        // Two equal lines, one for each of the two apt-get calls: the variable has to be set for
        // both of them.
        QCOMPARE(read_file("yum_update"), QByteArray("frontend=noninteractive\nfrontend=noninteractive\n"));
    }

    // Where SELinux is not enabled, audit2allow and audit2why are given the
    // installed policy; elsewhere, and without one, their lines stay.
    void audit_tools_name_the_policy_where_selinux_is_disabled_data()
    {
        // `named` tells whether the command lines are expected to carry "-p" and the policy file.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("policy_folder");  // "" = no installed policy
        QTest::addColumn<bool>("named");
        QTest::newRow("enabled, policy installed") << true << "default" << false;
        QTest::newRow("disabled, policy installed") << false << "default" << true;
        QTest::newRow("disabled, a quote and a blank in its path") << false << "it's mine" << true;
        QTest::newRow("disabled, no policy") << false << "" << false;
    }
    void audit_tools_name_the_policy_where_selinux_is_disabled()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, policy_folder);
        QFETCH(bool, named);
        const TempDir selinux;
        QString policy;
        if (!policy_folder.isEmpty()) {
            const QString folder = QString::fromStdString(selinux.path()) + "/" + policy_folder + "/policy";
            QVERIFY(QDir().mkpath(folder));
            // The config file names the policy's folder. Its SELINUX line does not decide the row:
            // whether SELinux counts as enabled depends on the enforce file chosen below.
            write_file(QString::fromStdString(selinux.file("config")),
                       "SELINUX=permissive\nSELINUXTYPE=" + policy_folder.toUtf8() + "\n");
            // Two versions are installed, and the expected path names the one with the higher
            // number.
            write_file(folder + "/policy.31", "");
            write_file(folder + "/policy.33", "");
            policy = folder + "/policy.33";
        }
        quorlin::MachinePaths paths = machine_paths();
        paths.selinux_dir = selinux.path();
        // Without this the path still points to the file that init() wrote, which means enabled.
        if (!enabled)
            paths.selinux_enforce = QString::fromStdString(machine_->file("no-enforce"));
        quorlin d;
        prepare(d);
        // Has to come after prepare(), which sets the usual test paths and would undo this choice.
        d.set_machine_paths(paths);
        click(d.audit2allow);
        const QString option = named ? " -p " + policy : QString();
        QCOMPARE(fakes_->calls(), QStringList{"audit2allow -m local -a" + option});

        // audit2why: the shell opens the audit log before it starts the command.
        fakes_->reset_calls();
        click(d.audit2why);
        if (QFileInfo(QStringLiteral("/var/log/audit/audit.log")).isReadable())
            QCOMPARE(fakes_->calls(), QStringList{named ? "audit2why" + option : QStringLiteral("audit2why ")});
        else
            QVERIFY(read_file("local_te_why").contains("/var/log/audit/audit.log"));
    }

    // A link at a capture file's name: nothing runs, nothing is written
    // through it, and the button's pane says why.
    void link_at_a_capture_file_is_refused_data() { capture_button_rows(); }
    void link_at_a_capture_file_is_refused()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        QFETCH(bool, lower_pane);
        write_file("target", "precious");
        QVERIFY(QFile::link(QStringLiteral("target"), file));
        write_file(kSource, "module source\n");
        quorlin d;
        prepare(d);
        // Emits only clicked(), since a real press on the yum button would change the status line
        // that is compared below.
        emit d.findChild<QPushButton*>(button)->clicked();

        QCOMPARE(fakes_->calls(), QStringList{});
        QCOMPARE(read_file("target"), QByteArray("precious"));
        QVERIFY(QFileInfo(file).isSymLink());
        const QString message = "./" + file + " is a symbolic link; nothing was run.";
        // The refusal appears in the pane where the button's output would have gone, while the
        // other pane keeps its text.
        QCOMPARE((lower_pane ? d.textEdit2 : d.textEdit1)->toPlainText(), message);
        QCOMPARE((lower_pane ? d.textEdit1 : d.textEdit2)->toPlainText(),
                 lower_pane ? kUpperBefore : kLowerBefore);
        QCOMPARE(d.status_label_1->text(), kEarlierStatus);
        if (button == QLatin1String("load_my_policy")) {
            // The pane was saved before; the message shown now is never saved.
            QCOMPARE(read_file(kSource), kLowerBefore.toUtf8());
            // By now the pane holds the refusal. A second click meets the same link, and the
            // source must still hold what the first click saved.
            click(d.load_my_policy);
            QCOMPARE(read_file(kSource), kLowerBefore.toUtf8());
        }
    }

    // The wait cursor is shown while a slot runs its command or the
    // generator, and is gone afterwards, whichever way the slot ends.
    void wait_cursor_while_a_command_runs_data()
    {
        // `runs` is false where the slot gives up before it runs anything; then no pane may change
        // at all.
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("runs");
        QTest::newRow("green") << "update_my_policy" << true;
        QTest::newRow("yum") << "yum_install_update" << true;
        QTest::newRow("audit2allow") << "audit2allow" << true;
        QTest::newRow("audit2why") << "audit2why" << true;
        QTest::newRow("install") << "load_my_policy" << true;
        QTest::newRow("module_list") << "module_list" << true;
        QTest::newRow("remove") << "remove_policy" << true;
        QTest::newRow("install without a module source") << "load_my_policy" << false;
        QTest::newRow("module_list with an unwritable capture file") << "module_list" << false;
        QTest::newRow("install with a save that fails") << "load_my_policy" << false;
    }
    void wait_cursor_while_a_command_runs()
    {
        QFETCH(QString, button);
        QFETCH(bool, runs);
        // The set-up is picked by words in the row's name, "unwritable" and "save", so renaming
        // such a row changes what it tests.
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        if (runs)
            write_file(kSource, "module source\n");
        if (row.contains(QLatin1String("unwritable")))
            QVERIFY(QDir().mkdir(QStringLiteral("module_list")));
        if (row.contains(QLatin1String("save"))) {  // a link at the source is not saved through
            write_file("target", "module source\n");
            QVERIFY(QFile::link(QStringLiteral("target"), kSource));
        }
        quorlin d;
        prepare(d);
        QList<int> seen;  // the override cursor each time a pane changed
        // Notes the cursor's shape at each change of a pane, or -1 when no override cursor is set,
        // so that one change outside the waiting time shows in the comparison.
        auto record = [&seen] {
            const QCursor* c = QApplication::overrideCursor();
            seen << (c ? int(c->shape()) : -1);
        };
        // Connected after prepare(), whose own changes to the panes would otherwise be recorded as
        // made without a wait cursor.
        connect(d.textEdit1, &QTextEdit::textChanged, this, record);
        connect(d.textEdit2, &QTextEdit::textChanged, this, record);
        emit d.findChild<QPushButton*>(button)->clicked();
        if (runs) {
            QVERIFY(!seen.isEmpty());
            // Each recorded change must have the wait cursor, so the output has to reach the pane
            // before the cursor is taken back.
            QCOMPARE(seen, QList<int>(seen.size(), int(Qt::WaitCursor)));
        } else {
            QCOMPARE(seen, QList<int>{});
        }
        // A null pointer means that no override is left, so each cursor set during the slot was
        // also restored.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }

    // ---- the orange button

    void orange_loads_the_module_source()
    {
        // The text ends with a newline, which has to arrive in the pane too, since the pane may
        // later be saved back to the file.
        write_file(kSource, "policy_module(x, 1.0)\nallow a b:file read;\n");
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        QCOMPARE(d.textEdit2->toPlainText(), QStringLiteral("policy_module(x, 1.0)\nallow a b:file read;\n"));
        QCOMPARE(d.textEdit1->toPlainText(), kUpperBefore);
        QCOMPARE(d.status_label_1->text(), kEarlierStatus);
        QCOMPARE(existing_capture_files(), QStringList{});
    }

    void orange_without_module_source_does_nothing()
    {
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore);
        QVERIFY(!QFileInfo::exists(kSource));
    }

    // A FIFO at the module source is neither waited on (no writer comes)
    // nor loaded, saved or built: both buttons return and do nothing.
    void module_source_fifo_is_not_waited_on_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("orange") << "edit_my_policy";
        QTest::newRow("pink") << "load_my_policy";
    }
    void module_source_fifo_is_not_waited_on()
    {
        QFETCH(QString, button);
        // Opening a FIFO for reading waits until something opens it for writing. A button that did
        // so would hang the test rather than fail a comparison.
        QCOMPARE(::mkfifo(QFile::encodeName(kSource).constData(), 0600), 0);
        quorlin d;
        prepare(d);
        auto* b = d.findChild<QPushButton*>(button);
        QVERIFY(b);
        click(b);
        QCOMPARE(fakes_->calls(), QStringList{});
        QCOMPARE(existing_capture_files(), QStringList{});
        QCOMPARE(d.textEdit1->toPlainText(), kUpperBefore);
        QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore);
        QCOMPARE(d.status_label_1->text(), kEarlierStatus);
        QVERIFY(QFileInfo(kSource).exists() && !QFileInfo(kSource).isFile());
    }

    // ---- the pink button

    void pink_without_module_source_does_nothing()
    {
        // The lower pane does hold text here, but without a module source on disk the click
        // neither creates one nor starts a build.
        quorlin d;
        prepare(d);
        click(d.load_my_policy);
        QCOMPARE(fakes_->calls(), QStringList{});
        QCOMPARE(existing_capture_files(), QStringList{});
        QVERIFY(!QFileInfo::exists(kSource));
        QCOMPARE(d.textEdit1->toPlainText(), kUpperBefore);
        QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore);
        QCOMPARE(d.status_label_1->text(), kEarlierStatus);
    }

    void pink_with_empty_pane_keeps_the_source()
    {
        const QByteArray source = "module my_policy_by_quorlin 1.0.0;\nallow a_t b_t:file { read };\n";
        write_file(kSource, source);
        quorlin d;
        prepare(d);
        // An empty pane means that there is nothing to save, not that the module shall become
        // empty: the file keeps its content and is built as it is.
        d.textEdit2->clear();
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), source);
        QCOMPARE(fakes_->calls(), kInstallCalls);
        QCOMPARE(d.textEdit2->toPlainText(), QString::fromLatin1(kInstallOutput));
        QCOMPARE(d.status_label_1->text(), kInstalled);
    }

    // An earlier package is removed before the build, so that only this
    // build's package can be installed; install runs only when make
    // succeeded and left the package.
    void pink_installs_only_what_this_build_made_data()
    {
        QTest::addColumn<QString>("make");  // "ok", "fails", "makes nothing"
        QTest::addColumn<bool>("semodule_fails");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("status");
        QTest::newRow("built and installed") << "ok" << false << kInstallCalls << kInstalled;
        QTest::newRow("the build fails") << "fails" << false << QStringList{kBuildCall} << kBuildFailed;
        QTest::newRow("make leaves no package") << "makes nothing" << false << QStringList{kBuildCall}
                                               << kBuildFailed;
        QTest::newRow("the install fails") << "ok" << true << kInstallCalls << kInstallFailed;
    }
    void pink_installs_only_what_this_build_made()
    {
        QFETCH(QString, make);
        QFETCH(bool, semodule_fails);
        QFETCH(QStringList, calls);
        QFETCH(QString, status);
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n");
        write_file(kPackage, "an earlier build's package");
        // A make that succeeds without making anything, first on PATH.
        const TempDir lazy;
        testsupport::write_script(lazy.file("make"), "echo \"make $*\" >> \"$FAKE_CALL_LOG\"\necho \"make $*\"\n"
                                                     "echo \"make: on standard error\" >&2\n");
        const QByteArray path = qgetenv("PATH");
        if (make == QLatin1String("makes nothing"))
            qputenv("PATH", QByteArray::fromStdString(lazy.path()) + ":" + path);
        QStringList failing;
        if (make == QLatin1String("fails"))
            failing << "make";
        if (semodule_fails)
            failing << "semodule";
        fakes_->fail(failing);
        quorlin d;
        prepare(d);
        d.textEdit2->clear();
        click(d.load_my_policy);
        qputenv("PATH", path);

        QCOMPARE(fakes_->calls(), calls);
        // The expected output is put together from the expected calls, so a row that stops after
        // make also expects no line of semodule.
        QByteArray output;
        for (const QString& call : calls)
            output += fake_output(call.toUtf8());
        QCOMPARE(read_file("load_my_policy"), output);
        QCOMPARE(d.textEdit2->toPlainText(), QString::fromUtf8(output));
        QCOMPARE(d.status_label_1->text(), status);
        // The earlier package is gone either way; this build's is there when it built.
        QCOMPARE(QFileInfo::exists(kPackage), make == QLatin1String("ok"));
        if (make == QLatin1String("ok"))
            QCOMPARE(read_file(kPackage), QByteArray());
    }

    // Something other than a regular file at the package's name is left
    // alone, and nothing is built or installed.
    void pink_refuses_what_is_not_a_package_file_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("directory") << "directory";
        QTest::newRow("FIFO") << "fifo";
    }
    void pink_refuses_what_is_not_a_package_file()
    {
        QFETCH(QString, kind);
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n");
        write_file("target", "precious");
        // Each kind is placed at the package's name. The targets show afterwards whether a link
        // was followed: "target" must keep its content and new_target must not appear.
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(QStringLiteral("target"), kPackage));
        else if (kind == QLatin1String("dangling"))
            QVERIFY(QFile::link(QStringLiteral("new_target"), kPackage));
        else if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(kPackage));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(kPackage).constData(), 0600), 0);
        quorlin d;
        prepare(d);
        d.textEdit2->clear();
        d.textEdit2->setFocus();
        // Typed with keys, as a user's edit, so the click has something to save before it comes to
        // the package. Return supplies the newline at the end of the saved source.
        QTest::keyClicks(d.textEdit2, "module my_policy_by_quorlin 1.0.1;");
        QTest::keyClick(d.textEdit2, Qt::Key_Return);
        click(d.load_my_policy);

        const QString message =
            QStringLiteral("./my_policy_by_quorlin.pp is not a regular file; nothing was built or installed.");
        QCOMPARE(d.textEdit2->toPlainText(), message);
        QCOMPARE(d.status_label_1->text(), message);
        QCOMPARE(fakes_->calls(), QStringList{});
        QCOMPARE(existing_capture_files(), QStringList{});
        QCOMPARE(read_file("target"), QByteArray("precious"));
        // Whatever stood at the name has to be there still. exists() follows links and is false
        // for the dangling one, so that case needs isSymLink().
        QVERIFY(QFileInfo(kPackage).isSymLink() || QFileInfo(kPackage).exists());
        QVERIFY(!QFileInfo::exists(QStringLiteral("new_target")));
        // The typed source was saved first; the message is not saved after.
        QCOMPARE(read_file(kSource), QByteArray("module my_policy_by_quorlin 1.0.1;\n"));
        // The pane shows the refusal now; this click must not take that text for a source.
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("module my_policy_by_quorlin 1.0.1;\n"));
    }

    void remove_says_when_semodule_fails()
    {
        // First the failing and then the succeeding run in one dialog: the second click has to
        // replace the earlier failure message in the status line.
        fakes_->fail({"semodule"});
        quorlin d;
        prepare(d);
        click(d.remove_policy);
        QCOMPARE(fakes_->calls(), QStringList{"semodule -r my_policy_by_quorlin"});
        QCOMPARE(d.textEdit2->toPlainText(), QString::fromLatin1(fake_output("semodule -r my_policy_by_quorlin")));
        QCOMPARE(d.status_label_1->text(), kRemoveFailed);
        fakes_->fail({});
        click(d.remove_policy);
        QCOMPARE(d.status_label_1->text(), kRemoved);
    }

    void pink_saves_a_shortened_source()
    {
        write_file(kSource, "line one\nline two\nline three\n");
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        // "line three" has ten characters; with the newline before and after it that makes twelve.
        backspace_at_end(d.textEdit2, 12);  // "\nline three\n"
        QCOMPARE(d.textEdit2->toPlainText(), QStringLiteral("line one\nline two"));
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("line one\nline two"));
        QCOMPARE(fakes_->calls(), kInstallCalls);
        QCOMPARE(d.textEdit2->toPlainText(), QString::fromLatin1(kInstallOutput));
    }

    void pink_saves_the_edit_made_after_orange()
    {
        write_file(kSource, "allow a_t b_t:file read;\n");
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        // The cursor is moved to the end because the typed rule shall follow the loaded text; the
        // file ends with a newline, so the rule starts a line of its own.
        d.textEdit2->setFocus();
        d.textEdit2->moveCursor(QTextCursor::End);
        QTest::keyClicks(d.textEdit2, "allow c_t d_t:dir search;");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("allow a_t b_t:file read;\nallow c_t d_t:dir search;"));
        QCOMPARE(d.status_label_1->text(), kInstalled);
    }

    // An unedited orange copy is what the file held when it was loaded: a
    // file changed since (a later green click) is built as it is now. An
    // edit undone leaves the copy unedited.
    void pink_builds_a_file_changed_after_an_unedited_orange_copy_data()
    {
        QTest::addColumn<bool>("edited_and_undone");
        QTest::newRow("unedited") << false;
        QTest::newRow("edited, then undone") << true;
    }
    void pink_builds_a_file_changed_after_an_unedited_orange_copy()
    {
        QFETCH(bool, edited_and_undone);
        write_file(kSource, "first version\n");
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        if (edited_and_undone) {
            // The letter goes in and Ctrl+Z takes it out again. The text is compared afterwards to
            // make sure that the undo really happened before the file is changed.
            d.textEdit2->setFocus();
            QTest::keyClicks(d.textEdit2, "x");
            QTest::keyClick(d.textEdit2, Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(d.textEdit2->toPlainText(), QStringLiteral("first version\n"));
        }
        // Differs from the loaded text in content and length, so a save of the old copy could not
        // be mistaken for the new file.
        write_file(kSource, "changed on disk meanwhile, and longer\n");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("changed on disk meanwhile, and longer\n"));
        QCOMPARE(fakes_->calls(), kInstallCalls);
        QCOMPARE(d.status_label_1->text(), kInstalled);
    }

    // A copy that was edited is saved, whatever the file holds by then.
    void pink_saves_an_edited_orange_copy_over_a_changed_file()
    {
        write_file(kSource, "first version\n");
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        d.textEdit2->setFocus();
        d.textEdit2->moveCursor(QTextCursor::End);
        QTest::keyClicks(d.textEdit2, "second line");
        QTest::keyClick(d.textEdit2, Qt::Key_Return);
        // Changed after the edit and before the click: the pane wins, and the content written here
        // is gone afterwards.
        write_file(kSource, "changed on disk meanwhile\n");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("first version\nsecond line\n"));
    }

    void pink_saves_typed_text_over_a_longer_file()
    {
        // The old file is the longer one, so a save that wrote over it without cutting it off
        // would leave its tail behind "short".
        write_file(kSource, "a long module source that is longer than the pane\n");
        quorlin d;
        prepare(d);
        d.textEdit2->clear();
        d.textEdit2->setFocus();
        QTest::keyClicks(d.textEdit2, "short");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("short"));
    }

    // After a command's output was shown in the lower pane, the pink button
    // builds the source on disk instead of saving that output into it.
    void pink_keeps_the_source_after_command_output_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("after an install") << "load_my_policy";
        QTest::newRow("after module_list") << "module_list";
        QTest::newRow("after remove") << "remove_policy";
    }
    void pink_keeps_the_source_after_command_output()
    {
        QFETCH(QString, before);
        const QByteArray source = "module my_policy_by_quorlin 1.0.0;\n";
        write_file(kSource, source);
        quorlin d;
        prepare(d);
        // Emptied so that the row which starts with an install builds the source on disk rather
        // than saving prepare()'s text over it.
        d.textEdit2->clear();
        click(d.findChild<QPushButton*>(before));
        QVERIFY(!d.textEdit2->toPlainText().isEmpty());
        fakes_->reset_calls();
        // In the first row this file is left from the earlier install. With it removed, the
        // content compared below can only come from the next click.
        QFile::remove(QStringLiteral("load_my_policy"));

        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), source);
        QCOMPARE(fakes_->calls(), kInstallCalls);
        QCOMPARE(read_file("load_my_policy"), kInstallOutput);
        QCOMPARE(d.textEdit2->toPlainText(), QString::fromLatin1(kInstallOutput));
        QCOMPARE(d.status_label_1->text(), kInstalled);

        // And again: the pane holds fresh output, still not a source.
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), source);
    }

    // Command output in the lower pane is never saved as the module, also
    // after edits: stray keys, an edit of the text, or an undo that brings
    // it back after the pane was emptied.
    void pink_never_saves_command_output_data()
    {
        // `button` produces the output, and `keys` is a list of steps, separated by blanks, that
        // is played into the dialog afterwards.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("keys");
        QTest::newRow("two Tabs after remove") << "remove_policy" << "tab tab";
        QTest::newRow("module_list output shortened") << "module_list" << "end backspace backspace backspace";
        QTest::newRow("install output with a line added") << "load_my_policy" << "end type";
        QTest::newRow("remove output emptied, then undone") << "remove_policy" << "all delete undo";
        QTest::newRow("refused output edited") << "refused" << "end type";
    }
    void pink_never_saves_command_output()
    {
        QFETCH(QString, button);
        QFETCH(QString, keys);
        const QByteArray source = "module my_policy_by_quorlin 1.0.0;\n";
        write_file(kSource, source);
        quorlin d;
        prepare(d);
        d.textEdit2->clear();
        if (button == QLatin1String("refused")) {
            // Why a command did not run is output too.
            QVERIFY(QFile::link(QStringLiteral("target"), QStringLiteral("module_list")));
            click(d.module_list);
            QVERIFY(d.textEdit2->toPlainText().endsWith(QLatin1String("nothing was run.")));
        } else {
            click(d.findChild<QPushButton*>(button));
        }
        const QString output = d.textEdit2->toPlainText();
        QVERIFY(!output.isEmpty());
        // The keys go where the focus is, as a user's would: first after
        // the click, on the button itself.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        for (const QString& key : keys.split(QLatin1Char(' '))) {
            // Asked anew for each key, because the first Tab moves the focus from the button to
            // the lower pane, and the second then types a tab character there.
            QWidget* target = QApplication::focusWidget();
            QVERIFY(target);
            if (key == QLatin1String("tab"))
                QTest::keyClick(target, Qt::Key_Tab);
            else if (key == QLatin1String("end"))
                backspace_at_end(d.textEdit2, 0);
            else if (key == QLatin1String("backspace"))
                QTest::keyClick(d.textEdit2, Qt::Key_Backspace);
            else if (key == QLatin1String("type"))
                QTest::keyClick(d.textEdit2, Qt::Key_Return), QTest::keyClicks(d.textEdit2, "allow a_t b_t:file { write };");
            else if (key == QLatin1String("all"))
                d.textEdit2->setFocus(), d.textEdit2->selectAll();
            else if (key == QLatin1String("delete"))
                QTest::keyClick(d.textEdit2, Qt::Key_Delete);
            else if (key == QLatin1String("undo"))
                QTest::keyClick(d.textEdit2, Qt::Key_Z, Qt::ControlModifier);
        }
        if (keys.startsWith(QLatin1String("tab"))) {
            // The second Tab was typed into the lower pane.
            QCOMPARE(QApplication::focusWidget(), d.textEdit2);
            QVERIFY(d.textEdit2->toPlainText().contains(QLatin1Char('\t')));
        } else if (keys.endsWith(QLatin1String("undo"))) {
            // Emptying the pane ends the output's hold on it. If undo could bring the text back,
            // it would return as something that looks like the user's own.
            QCOMPARE(d.textEdit2->toPlainText(), QString());  // the output does not come back
        } else {
            // Makes sure that the keys changed the text. Otherwise the row would only repeat the
            // case of untouched output.
            QVERIFY(d.textEdit2->toPlainText() != output);
        }
        QFile::remove(QStringLiteral("module_list"));
        fakes_->reset_calls();

        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), source);
        QCOMPARE(fakes_->calls(), kInstallCalls);
    }

    // Text typed or pasted into the pane after it was emptied is the user's.
    void pink_saves_text_typed_after_the_output_was_deleted()
    {
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n");
        quorlin d;
        prepare(d);
        click(d.module_list);
        d.textEdit2->setFocus();
        d.textEdit2->selectAll();
        // This leaves the pane empty, and from then on what is typed counts as a source again.
        // That sets it apart from output with a few characters added.
        QTest::keyClick(d.textEdit2, Qt::Key_Delete);
        QTest::keyClicks(d.textEdit2, "typed source");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("typed source"));
    }

    void pink_saves_text_typed_over_command_output()
    {
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n");
        quorlin d;
        prepare(d);
        click(d.module_list);
        d.textEdit2->setFocus();
        d.textEdit2->selectAll();
        // No separate deletion here: the first key replaces the selected output, so nothing of it
        // remains, and the rest is typed after that letter.
        QTest::keyClicks(d.textEdit2, "typed source");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("typed source"));
    }

    // What the panes show is the file's characters, never rendered markup,
    // and the pink button saves exactly those.
    void panes_hold_plain_text_and_pink_saves_it_unchanged()
    {
        // Holds what a rich text pane could alter: tags, an entity, a no-break space (U+00A0), a
        // line separator (U+2028), a tab and two newlines at the end.
        const QByteArray source = "<b>bold</b> &amp; <i>not italic\n"
                                  "allow a_t b_t:file { read };\xc2\xa0# no-break space\n"
                                  "line\xe2\x80\xa8separator\t<br>\n\n";
        write_file(kSource, source);
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        QVERIFY(d.textEdit2->toPlainText().startsWith(QLatin1String("<b>bold</b> &amp; <i>not italic\nallow")));
        // Read through pane_text(), because QTextEdit::toPlainText() turns a no-break space into a
        // blank and a line separator into a newline, so it would not match the file.
        QCOMPARE(commands::pane_text(d.textEdit2), QString::fromUtf8(source));
        // An edit that leaves the text as it was.
        d.textEdit2->setFocus();
        d.textEdit2->moveCursor(QTextCursor::End);
        // Unlike an undo, typing a letter and deleting it counts as an edit although the text ends
        // up the same. The pane is therefore saved over the file replaced below, and its old bytes
        // come back exactly.
        QTest::keyClicks(d.textEdit2, "x");
        QTest::keyClick(d.textEdit2, Qt::Key_Backspace);
        write_file(kSource, "replaced on disk\n");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), source);
    }

    void pasted_rich_text_arrives_as_plain_text()
    {
        write_file(kSource, "old source\n");
        quorlin d;
        prepare(d);
        d.textEdit2->clear();
        auto* rich = new QMimeData;  // owned by the clipboard
        // The clipboard offers the same text twice, as HTML with a bold word and as plain text;
        // the pane is expected to take the plain one.
        rich->setHtml(QStringLiteral("<b>allow</b> a_t b_t:file { read };"));
        rich->setText(QStringLiteral("allow a_t b_t:file { read };"));
        QApplication::clipboard()->setMimeData(rich);
        d.textEdit2->paste();
        QTextCursor first_word(d.textEdit2->document());
        // A cursor's charFormat() describes the character before it, so it has to step past the
        // first letter, which is bold in the HTML.
        first_word.movePosition(QTextCursor::NextCharacter);
        QCOMPARE(first_word.charFormat().fontWeight(), int(QFont::Normal));
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("allow a_t b_t:file { read };"));
    }

    // A link at the module source is not saved through (that would replace
    // its target); the user keeps the text and learns why nothing was built.
    void pink_refuses_a_link_at_the_module_source()
    {
        write_file("target", "module source\n");
        QVERIFY(QFile::link(QStringLiteral("target"), kSource));
        quorlin d;
        prepare(d);
        d.textEdit2->setFocus();
        d.textEdit2->moveCursor(QTextCursor::End);
        // A real edit, so that the click must try to save. The edited text has to be in the pane
        // afterwards, as it exists nowhere else.
        QTest::keyClicks(d.textEdit2, " edited");
        click(d.load_my_policy);
        QCOMPARE(read_file("target"), QByteArray("module source\n"));
        QVERIFY(QFileInfo(kSource).isSymLink());
        QCOMPARE(fakes_->calls(), QStringList{});
        QCOMPARE(existing_capture_files(), QStringList{});
        QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore + " edited");
        QCOMPARE(d.status_label_1->text(), not_saved(QStringLiteral("it is a symbolic link")));
        // Hidden files are listed too, so a temporary file left by the refused save would show up
        // here. The link itself is listed because it leads to a file.
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList{kSource, "target"}));
    }

    // The saved file replaces the old one, with the old one's mode.
    void pink_keeps_the_mode_of_the_module_source()
    {
        write_file(kSource, "old source\n");
        // 0640 differs from the 0600 that private files get, so the check below can tell a mode
        // carried over from the old file from one given to a new file.
        QVERIFY(QFile::setPermissions(kSource, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        quorlin d;
        prepare(d);
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), kLowerBefore.toUtf8());
        QCOMPARE(mode_of(kSource), 0640u);
    }

    // Runs only inside private_mounts.sh: a tiny file system that is full.
    void pink_on_a_full_disk_keeps_the_source_and_builds_nothing_data()
    {
        // The two sizes meet the full disk at different moments. The large text, 10000 lines of 24
        // bytes, overruns a write buffer while it is written; the small one may fit into the
        // buffer, so its error can come as late as the flush.
        QTest::addColumn<QString>("added");
        QTest::newRow("an edit larger than any buffer") << QStringLiteral("# an added comment line\n").repeated(10000);
        QTest::newRow("a small edit") << QStringLiteral("# one more line\n");
    }
    void pink_on_a_full_disk_keeps_the_source_and_builds_nothing()
    {
        QFETCH(QString, added);
        const QString dir = private_mounts_dir();
        if (dir.isEmpty())
            QSKIP("needs the private tiny file system of private_mounts.sh");
        // Leaves the folder that init() entered. cleanup() still returns to the folder from before
        // the test, since CurrentDir remembers that one.
        QVERIFY(QDir::setCurrent(dir));
        for (const QString& left : QDir().entryList(QDir::Files | QDir::Hidden))  // from an earlier row
            QVERIFY(QFile::remove(left));
        const QByteArray source = "module my_policy_by_quorlin 1.0.0;\nallow a_t b_t:file { read };\n";
        write_file(kSource, source);
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        d.textEdit2->moveCursor(QTextCursor::End);
        d.textEdit2->insertPlainText(added);
        const QString edited = commands::pane_text(d.textEdit2);
        // Filled only after the source was written and loaded, so that the save is the first step
        // to find no room.
        fill_disk(QStringLiteral("filler"));

        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), source);
        QCOMPARE(fakes_->calls(), QStringList{});
        QCOMPARE(existing_capture_files(), QStringList{});
        // The edit exists only in the pane now, so a failed save must not replace it with a
        // message; the reason goes to the status line alone.
        QCOMPARE(commands::pane_text(d.textEdit2), edited);
        QCOMPARE(d.status_label_1->text(), not_saved(QStringLiteral("No space left on device")));
        // No half-written temporary file is left behind.
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", kSource}));

        // With room again, the same click saves the kept text and builds.
        QVERIFY(QFile::remove(QStringLiteral("filler")));
        // The failed save has to leave the pane marked as edited. If it counted as saved, this
        // click would build the old file.
        click(d.load_my_policy);
        QCOMPARE(QString::fromUtf8(read_file(kSource)), edited);
        QCOMPARE(fakes_->calls(), kInstallCalls);
        QCOMPARE(d.status_label_1->text(), kInstalled);
    }

    // Runs only inside private_mounts.sh: a source that cannot be opened
    // for writing at all is built as it is on disk.
    void pink_builds_a_read_only_source_as_it_is()
    {
        const QString dir = private_mounts_dir();
        if (dir.isEmpty())
            QSKIP("needs the private mount namespace of private_mounts.sh");
        QVERIFY(QDir::setCurrent(dir));
        const QByteArray source = "module my_policy_by_quorlin 1.0.0;\n";
        write_file(kSource, source);
        // Mounting the file onto itself makes it a mount point, which the next command can turn
        // read-only without touching the rest of the file system. Permission bits would not do,
        // since root may write in spite of them.
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"--bind", kSource, kSource}), 0);
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-o", "remount,bind,ro", kSource}), 0);
        quorlin d;
        prepare(d);
        click(d.load_my_policy);
        // The pane holds prepare()'s text at the click, and even so the file's own content is what
        // gets built.
        QCOMPARE(read_file(kSource), source);
        QCOMPARE(fakes_->calls(), kInstallCalls);
        QCOMPARE(d.textEdit2->toPlainText(), QString::fromLatin1(kInstallOutput));
        QCOMPARE(d.status_label_1->text(), kInstalled);
        QCOMPARE(QProcess::execute(QStringLiteral("umount"), {kSource}), 0);
    }

    // Runs only inside private_mounts.sh: with an audit log of its own in
    // front of /var/log/audit, the shell starts audit2why, which is given
    // the installed policy where SELinux is not enabled.
    void audit2why_names_the_policy_where_selinux_is_disabled()
    {
        if (private_mounts_dir().isEmpty())
            QSKIP("needs the private mount namespace of private_mounts.sh");
        // Covers the audit folder where there is one. Otherwise its parent is covered, so that the
        // folder created next lies on the temporary mount and not on the machine's disk.
        const QString over = QFileInfo::exists(QStringLiteral("/var/log/audit")) ? QStringLiteral("/var/log/audit")
                                                                                : QStringLiteral("/var/log");
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=64k", "tmpfs", over}), 0);
        QVERIFY(QDir().mkpath(QStringLiteral("/var/log/audit")));
        write_file(QStringLiteral("/var/log/audit/audit.log"), "type=AVC msg=audit(1.1:1): avc:  denied\n");
        const TempDir selinux;
        QVERIFY(QDir().mkpath(QString::fromStdString(selinux.file("targeted/policy"))));
        write_file(QString::fromStdString(selinux.file("config")), "SELINUXTYPE=targeted\n");
        write_file(QString::fromStdString(selinux.file("targeted/policy/policy.33")), "");
        quorlin::MachinePaths paths = machine_paths();
        paths.selinux_dir = selinux.path();
        paths.selinux_enforce = QString::fromStdString(machine_->file("no-enforce"));
        quorlin d;
        prepare(d);
        // Set after prepare(), which would otherwise put back the paths of a machine with SELinux
        // enabled.
        d.set_machine_paths(paths);
        click(d.audit2why);
        QCOMPARE(fakes_->calls(),
                 QStringList{"audit2why -p " + QString::fromStdString(selinux.file("targeted/policy/policy.33"))});
        QCOMPARE(QProcess::execute(QStringLiteral("umount"), {over}), 0);
    }

    void orange_after_command_output_makes_the_pane_a_source_again()
    {
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n");
        quorlin d;
        prepare(d);
        click(d.module_list);
        // Loading the source replaces the output in the pane, so what is typed after it is an edit
        // of the source and has to be saved.
        click(d.edit_my_policy);
        d.textEdit2->setFocus();
        d.textEdit2->moveCursor(QTextCursor::End);
        QTest::keyClicks(d.textEdit2, "# edited");
        // The saved result must consist of the loaded text and the edit; this content surviving
        // would mean that the pane was still treated as output.
        write_file(kSource, "replaced on disk\n");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("module my_policy_by_quorlin 1.0.0;\n# edited"));
    }

    void output_in_the_upper_pane_does_not_protect_the_lower_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("audit2allow") << "audit2allow";
        QTest::newRow("yum") << "yum_install_update";
    }
    void output_in_the_upper_pane_does_not_protect_the_lower()
    {
        QFETCH(QString, button);
        write_file(kSource, "old source\n");
        quorlin d;
        prepare(d);
        d.textEdit2->clear();
        d.textEdit2->setFocus();
        QTest::keyClicks(d.textEdit2, "typed source");
        // Puts output into the upper pane only. The mark that keeps output from being saved
        // belongs to one pane, so the text typed below must still be saved.
        click(d.findChild<QPushButton*>(button));
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("typed source"));
    }

    // ---- the green button (cases that do not depend on the machine's audit log)

    void green_shows_the_missing_catalogue_message()
    {
        quorlin d;
        prepare(d);
        click(d.update_my_policy);
        // The message takes the place of the module in the file as well as in the upper pane; the
        // lower pane and the status line are not touched.
        QCOMPARE(read_file(kSource), QByteArray("dravik_interface.csv is missing!!\n"));
        QCOMPARE(d.textEdit1->toPlainText(), QStringLiteral("dravik_interface.csv is missing!!\n"));
        QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore);
        QCOMPARE(d.status_label_1->text(), kEarlierStatus);
        QVERIFY(!QFileInfo::exists(QStringLiteral("audit_log_mine_must_be_here")));
    }

    void green_shows_why_the_module_cannot_be_written()
    {
        // A directory with the source's name cannot be replaced by a written module, and the upper
        // pane has to give the reason.
        QVERIFY(QDir().mkdir(kSource));
        quorlin d;
        prepare(d);
        click(d.update_my_policy);
        QCOMPARE(d.textEdit1->toPlainText(), QStringLiteral("./my_policy_by_quorlin.te: not a regular file"));
    }

    void green_fixes_the_time_window()
    {
        quorlin d;
        prepare(d);
        d.quorlin_set_time();
        // The clock is read on both sides of the click because it may move on in between. With
        // readings of 10000 and 10001, a start of 8200 or 8201 is accepted: 1800 seconds before
        // the click.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        click(d.update_my_policy);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        const std::int64_t from = generator::process_time_range().log_from_time_int;
        QVERIFY(from >= before - 1800 && from <= after - 1800);
        // Choosing the whole time after a fixed window has to set the start back to 0 and not
        // leave the earlier value in the range.
        click(d.radio_alltime);
        click(d.update_my_policy);
        QCOMPARE(generator::process_time_range().log_from_time_int, std::int64_t(0));
    }

    // Run by root in a folder that others may write, the dialog says so at
    // start and at every click, and no button but Clear Screen and Quit
    // does anything else: nothing is run, read or written.
    void an_unsafe_working_directory_runs_nothing()
    {
        if (::geteuid() != 0)
            QSKIP("only a dialog run by root checks its working directory");
        write_file(kSource, "module source\n");
        // The folder is opened to everyone before the dialog is made, because the message is
        // expected from the start.
        QVERIFY(::chmod(QFile::encodeName(QDir::currentPath()).constData(), 0777) == 0);
        const QString unsafe = QStringLiteral("The working directory %1 is not safe for root (%1 is writable by "
                                              "others): nothing runs here.")
                                   .arg(QDir::currentPath());
        quorlin d;
        d.set_machine_paths(machine_paths());
        // Checked before show() and without prepare(), which would write its own text into the
        // status line.
        QCOMPARE(d.status_label_1->text(), unsafe);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
                 d.update_my_policy, d.yum_install_update, d.audit2allow, d.audit2why, d.edit_my_policy,
                 d.load_my_policy, d.module_list, d.remove_policy}) {
            // Cleared before each click, so that the message found afterwards was set by this
            // button and not left from the one before.
            d.status_label_1->clear();
            d.textEdit1->setPlainText(kUpperBefore);
            d.textEdit2->setPlainText(kLowerBefore);
            click(b);
            QCOMPARE(d.status_label_1->text(), unsafe);
            QCOMPARE(d.textEdit1->toPlainText(), kUpperBefore);
            QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore);
        }
        QCOMPARE(fakes_->calls(), QStringList());
        QCOMPARE(existing_capture_files(), QStringList());
        QVERIFY(!QFileInfo::exists(QStringLiteral("audit_log_mine_must_be_here")));
        QCOMPARE(read_file(kSource), QByteArray("module source\n"));
        // This button still works: it takes the message away.
        click(d.Clear_Screen);
        QVERIFY(d.status_label_1->text().isEmpty());
        // Takes the write permission of others back once the checks are done.
        QVERIFY(::chmod(QFile::encodeName(QDir::currentPath()).constData(), 0700) == 0);
    }

    // The status line at start tells what is wrong with the catalogue, as
    // its stamp records it.
    void the_catalogues_stamp_is_said_at_start_data()
    {
        QTest::addColumn<QByteArray>("stamp");
        QTest::addColumn<QString>("status");
        // The lines that the three stamps share. Its size of 0 agrees with the empty catalogue
        // file that the test writes.
        const QByteArray tail = "newest-mtime 1.000000000\nsize 0\nsha256 "
                                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";
        QTest::newRow("checked") << "version 2.12\npolicy /etc/selinux/default/policy/policy.33\n" + tail
                                 << QString();
        // The word "policy" without a path after it is what marks a catalogue as unchecked.
        QTest::newRow("unchecked") << "version 2.12\npolicy\n" + tail
                                   << QStringLiteral("The interface catalogue is not checked against an installed "
                                                     "policy: install selinux-policy-default and start quorlin "
                                                     "again.");
        // The text after "rebuild-failed" is carried into the message, in brackets; the policy
        // line names a path, so nothing is said about a missing check.
        QTest::newRow("rebuild failed")
            << "version 2.12\npolicy /etc/selinux/default/policy/policy.33\n" + tail +
                   "rebuild-failed m4 went over its limits\n"
            << QStringLiteral("The interface catalogue could not be rebuilt (m4 went over its limits); the old one "
                              "is used.");
    }
    void the_catalogues_stamp_is_said_at_start()
    {
        QFETCH(QByteArray, stamp);
        QFETCH(QString, status);
        write_file(QStringLiteral("dravik_interface.csv"), "");
        // Both files are in place before the dialog is made, as it looks at them while it starts.
        write_file(QStringLiteral("dravik_interface.csv.stamp"), stamp);
        quorlin d;
        // Read straight after construction. prepare() is left out because it would replace the
        // status line.
        QCOMPARE(d.status_label_1->text(), status);
    }
};

// Provides main() with a QApplication, which the widgets need, and runs the private slots. The
// .moc file is included below because a class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(CommandTests)
#include "test_commands.moc"
