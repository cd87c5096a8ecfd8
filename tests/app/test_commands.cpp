// The capture of command output and the command buttons, with stand-in
// commands on PATH so that no real tool runs.
#include "capture.h"
#include "quorlin.h"
#include "support.h"

#include "intake/run.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

const QString kSource = QStringLiteral("my_policy_by_quorlin.te");
const QString kEarlierStatus = QStringLiteral("earlier status");
const QString kUpperBefore = QStringLiteral("upper pane before");
const QString kLowerBefore = QStringLiteral("lower pane before");

const QString kInstalled = QStringLiteral("Please click module_list button and check policy has been installed !");
const QString kRemoved = QStringLiteral("Please click module_list button and check policy has been removed !");
const QString kYum =
    QStringLiteral("yum install/updating SELinx related rpms and audit rpm. Please wait for a while...");

const QStringList kInstallCalls = {"make -f /usr/share/selinux/devel/Makefile",
                                   "semodule -i my_policy_by_quorlin.pp"};
const QByteArray kInstallOutput = "make -f /usr/share/selinux/devel/Makefile\nsemodule -i my_policy_by_quorlin.pp\n";

const QStringList kCaptureFiles = {"load_my_policy", "module_list", "remove_echo",
                                   "local_te_why",   "local.te",    "yum_update"};

QStringList existing_capture_files()
{
    QStringList present;
    for (const QString& f : kCaptureFiles)
        if (QFileInfo::exists(f))
            present << f;
    return present;
}

}  // namespace

class CommandTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeCommands> fakes_;
    std::unique_ptr<WorkDir> work_;

    // A shown dialog with recognisable content in both panes and the status line.
    static void prepare(quorlin& d)
    {
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.textEdit1->setText(kUpperBefore);
        d.textEdit2->setText(kLowerBefore);
        d.status_label_1->setText(kEarlierStatus);
    }

    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

    // Puts the cursor at the end of the lower pane and types like a user.
    static void backspace_at_end(QTextEdit* pane, int times)
    {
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
        work_ = std::make_unique<WorkDir>();
        QVERIFY(work_->ok());
        fakes_->reset_calls();
        generator::process_time_range() = generator::TimeRange{};
    }
    void cleanup() { work_.reset(); }

    // ---- the capture procedure on its own

    void capture_writes_output_data()
    {
        QTest::addColumn<QStringList>("command_lines");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("longer than the buffer, complete and in order") << QStringList{"bigout"} << bigout_text();
        QTest::newRow("two commands, one after the other")
            << QStringList{"printf 'first\\n'", "printf 'second'"} << QByteArray("first\nsecond");
        QTest::newRow("two long outputs") << QStringList{"bigout", "bigout"} << bigout_text() + bigout_text();
        QTest::newRow("nothing printed") << QStringList{"true"} << QByteArray();
        QTest::newRow("command not found") << QStringList{"quorlin-test-no-such-command"} << QByteArray();
        QTest::newRow("not found, then found")
            << QStringList{"quorlin-test-no-such-command", "printf 'after'"} << QByteArray("after");
        QTest::newRow("bytes pass unchanged")
            << QStringList{"printf 'a\\000b\\r\\n\\303\\251'"} << QByteArray("a\0b\r\n\xc3\xa9", 7);
        QTest::newRow("standard error is not captured")
            << QStringList{"printf 'out'; printf 'err' >&2"} << QByteArray("out");
        QTest::newRow("shell syntax passes to the shell")
            << QStringList{"printf 'x\\ny\\n' | grep y > /dev/null && printf 'piped'"} << QByteArray("piped");
    }
    void capture_writes_output()
    {
        QFETCH(QStringList, command_lines);
        QFETCH(QByteArray, file);
        write_file("capture", "old content that must go away");
        QVERIFY(commands::capture(QStringLiteral("capture"), command_lines));
        QCOMPARE(read_file("capture"), file);
    }

    void show_file_replaces_the_pane_data()
    {
        QTest::addColumn<QStringList>("command_lines");
        QTest::addColumn<QString>("pane");
        QTest::newRow("long output") << QStringList{"bigout"} << QString::fromLatin1(bigout_text());
        QTest::newRow("two commands") << QStringList{"printf 'first\\n'", "printf 'second'"}
                                      << QStringLiteral("first\nsecond");
        QTest::newRow("nothing printed empties the pane") << QStringList{"true"} << QString();
        QTest::newRow("command not found empties the pane")
            << QStringList{"quorlin-test-no-such-command"} << QString();
        QTest::newRow("UTF-8 text") << QStringList{"printf 'caf\\303\\251'"} << QStringLiteral("caf\u00e9");
    }
    void show_file_replaces_the_pane()
    {
        QFETCH(QStringList, command_lines);
        QFETCH(QString, pane);
        QTextEdit edit;
        edit.setText(QStringLiteral("previous"));
        QVERIFY(commands::capture(QStringLiteral("capture"), command_lines));
        QVERIFY(commands::show_file(QStringLiteral("capture"), &edit));
        QCOMPARE(edit.toPlainText(), pane);
    }

    void show_file_leaves_the_pane_when_unreadable()
    {
        QTextEdit edit;
        edit.setText(QStringLiteral("previous"));
        QVERIFY(!commands::show_file(QStringLiteral("missing"), &edit));
        QVERIFY(QDir().mkdir(QStringLiteral("a_directory")));
        QVERIFY(!commands::show_file(QStringLiteral("a_directory"), &edit));
        QCOMPARE(edit.toPlainText(), QStringLiteral("previous"));
    }

    void unwritable_capture_file_runs_nothing()
    {
        QVERIFY(QDir().mkdir(QStringLiteral("capture")));
        QVERIFY(!commands::capture(QStringLiteral("capture"), {"printf ran > marker", "semodule -l"}));
        QVERIFY(!QFileInfo::exists(QStringLiteral("marker")));
        QCOMPARE(fakes_->calls(), QStringList{});
        QVERIFY(QFileInfo(QStringLiteral("capture")).isDir());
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
                                     << QByteArray("semodule -l\n") << kEarlierStatus;
        QTest::newRow("remove") << "remove_policy" << "remove_echo" << true
                                << QStringList{"semodule -r my_policy_by_quorlin"}
                                << QByteArray("semodule -r my_policy_by_quorlin\n") << kRemoved;
        QTest::newRow("audit2allow") << "audit2allow" << "local.te" << false
                                     << QStringList{"audit2allow -m local -a"}
                                     << QByteArray("audit2allow -m local -a\n") << kEarlierStatus;
        // The shell opens the audit log for audit2why's input; without a
        // readable log it does not start the command at all.
        const bool log_readable = QFileInfo(QStringLiteral("/var/log/audit/audit.log")).isReadable();
        QTest::newRow("audit2why") << "audit2why" << "local_te_why" << false
                                   << (log_readable ? QStringList{"audit2why "} : QStringList{})
                                   << (log_readable ? QByteArray("audit2why \n") : QByteArray())
                                   << kEarlierStatus;
        const QString yum_args = QStringLiteral("audit selinux-policy* libsepol policycoreutils checkpolicy");
        QTest::newRow("yum") << "yum_install_update" << "yum_update" << false
                             << QStringList{"yum -y install " + yum_args, "yum -y update " + yum_args}
                             << ("yum -y install " + yum_args + "\nyum -y update " + yum_args + "\n").toLatin1()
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

        write_file(kSource, "module source\n");
        quorlin d;
        prepare(d);
        if (button == QLatin1String("load_my_policy"))
            d.textEdit2->clear();
        auto* b = d.findChild<QPushButton*>(button);
        QVERIFY(b);
        click(b);

        QCOMPARE(fakes_->calls(), calls);
        QCOMPARE(existing_capture_files(), QStringList{file});
        QCOMPARE(read_file(file), output);
        QTextEdit* shown = lower_pane ? d.textEdit2 : d.textEdit1;
        QTextEdit* other = lower_pane ? d.textEdit1 : d.textEdit2;
        QCOMPARE(shown->toPlainText(), QString::fromLatin1(output));
        QCOMPARE(other->toPlainText(), lower_pane ? kUpperBefore : QString(kLowerBefore));
        QCOMPARE(d.status_label_1->text(), status);
        QCOMPARE(read_file(kSource), QByteArray("module source\n"));
    }

    void yum_message_is_set_on_press()
    {
        quorlin d;
        prepare(d);
        QTest::mousePress(d.yum_install_update, Qt::LeftButton);
        QCOMPARE(d.status_label_1->text(), kYum);
        QCOMPARE(fakes_->calls(), QStringList{});
        QVERIFY(!QFileInfo::exists(QStringLiteral("yum_update")));
        QTest::mouseRelease(d.yum_install_update, Qt::LeftButton);
        QCOMPARE(fakes_->calls().size(), 2);
        QCOMPARE(d.status_label_1->text(), kYum);
    }

    void unwritable_capture_file_changes_nothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::newRow("module_list") << "module_list" << "module_list";
        QTest::newRow("remove") << "remove_policy" << "remove_echo";
        QTest::newRow("audit2allow") << "audit2allow" << "local.te";
        QTest::newRow("audit2why") << "audit2why" << "local_te_why";
        QTest::newRow("yum") << "yum_install_update" << "yum_update";
        QTest::newRow("install") << "load_my_policy" << "load_my_policy";
    }
    void unwritable_capture_file_changes_nothing()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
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

    void remove_sets_its_message_without_semodule()
    {
        // A PATH on which the shell finds no semodule at all.
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(empty.path()));
        quorlin d;
        prepare(d);
        click(d.remove_policy);
        qputenv("PATH", path);
        QCOMPARE(read_file("remove_echo"), QByteArray());
        QCOMPARE(d.textEdit2->toPlainText(), QString());
        QCOMPARE(d.status_label_1->text(), kRemoved);
    }

    // ---- the orange button

    void orange_loads_the_module_source()
    {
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

    // ---- the pink button

    void pink_without_module_source_does_nothing()
    {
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
        d.textEdit2->clear();
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), source);
        QCOMPARE(fakes_->calls(), kInstallCalls);
        QCOMPARE(d.textEdit2->toPlainText(), QString::fromLatin1(kInstallOutput));
        QCOMPARE(d.status_label_1->text(), kInstalled);
    }

    void pink_saves_a_shortened_source()
    {
        write_file(kSource, "line one\nline two\nline three\n");
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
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
        d.textEdit2->setFocus();
        d.textEdit2->moveCursor(QTextCursor::End);
        QTest::keyClicks(d.textEdit2, "allow c_t d_t:dir search;");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("allow a_t b_t:file read;\nallow c_t d_t:dir search;"));
        QCOMPARE(d.status_label_1->text(), kInstalled);
    }

    void pink_saves_an_unedited_orange_load()
    {
        // The loaded source is saved, whatever the file holds by then.
        write_file(kSource, "first version\n");
        quorlin d;
        prepare(d);
        click(d.edit_my_policy);
        write_file(kSource, "changed on disk meanwhile, and longer\n");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("first version\n"));
    }

    void pink_saves_typed_text_over_a_longer_file()
    {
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
        d.textEdit2->clear();
        click(d.findChild<QPushButton*>(before));
        QVERIFY(!d.textEdit2->toPlainText().isEmpty());
        fakes_->reset_calls();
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

    void pink_saves_command_output_that_the_user_edited()
    {
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n");
        quorlin d;
        prepare(d);
        click(d.module_list);
        QCOMPARE(d.textEdit2->toPlainText(), QStringLiteral("semodule -l\n"));
        backspace_at_end(d.textEdit2, 3);
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("semodule "));
    }

    void pink_saves_text_typed_over_command_output()
    {
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n");
        quorlin d;
        prepare(d);
        click(d.module_list);
        d.textEdit2->setFocus();
        d.textEdit2->selectAll();
        QTest::keyClicks(d.textEdit2, "typed source");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("typed source"));
    }

    void orange_after_command_output_makes_the_pane_a_source_again()
    {
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n");
        quorlin d;
        prepare(d);
        click(d.module_list);
        click(d.edit_my_policy);
        write_file(kSource, "replaced on disk\n");
        click(d.load_my_policy);
        QCOMPARE(read_file(kSource), QByteArray("module my_policy_by_quorlin 1.0.0;\n"));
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
        QCOMPARE(read_file(kSource), QByteArray("dravik_interface.csv is missing!!\n"));
        QCOMPARE(d.textEdit1->toPlainText(), QStringLiteral("dravik_interface.csv is missing!!\n"));
        QCOMPARE(d.textEdit2->toPlainText(), kLowerBefore);
        QCOMPARE(d.status_label_1->text(), kEarlierStatus);
        QVERIFY(!QFileInfo::exists(QStringLiteral("audit_log_mine_must_be_here")));
    }

    void green_leaves_the_pane_when_the_module_cannot_be_written()
    {
        QVERIFY(QDir().mkdir(kSource));
        quorlin d;
        prepare(d);
        click(d.update_my_policy);
        QCOMPARE(d.textEdit1->toPlainText(), kUpperBefore);
    }

    void green_fixes_the_time_window()
    {
        quorlin d;
        prepare(d);
        d.quorlin_set_time();
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        click(d.update_my_policy);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        const std::int64_t from = generator::process_time_range().log_from_time_int;
        QVERIFY(from >= before - 1800 && from <= after - 1800);
        click(d.radio_alltime);
        click(d.update_my_policy);
        QCOMPARE(generator::process_time_range().log_from_time_int, std::int64_t(0));
    }
};

QTEST_MAIN(CommandTests)
#include "test_commands.moc"
