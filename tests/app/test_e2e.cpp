// Green, pink, module_list and remove with the real SELinux toolchain. Runs
// only inside the private mount namespace that e2e_toolchain.sh prepares
// (fixture audit log, private copies of the policy store), in its working
// directory holding an empty catalogue.
#include "app/pane_marks.h"
#include "app/quorlin.h"
#include "tests/app/support.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

const QString kSource = QStringLiteral("my_policy_by_quorlin.te");
const QString kPackage = QStringLiteral("my_policy_by_quorlin.pp");
const QString kInstalled = QStringLiteral("Please click module_list button and check policy has been installed !");
const QString kRemoved = QStringLiteral("Please click module_list button and check policy has been removed !");
const QString kBuildFailed =
    QStringLiteral("The module did not build, so nothing was installed: see the messages below.");
const QString kInstallFailed = QStringLiteral("semodule did not install the module: see the messages below.");
const QString kRemoveFailed = QStringLiteral("semodule did not remove the module: see the messages below.");

// True when one line of the module listing names the module.
bool lists_module(const QString& listing)
{
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        if (line.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0) == QLatin1String("my_policy_by_quorlin"))
            return true;
    return false;
}

}  // namespace

class ToolchainTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<quorlin> d_;
    QByteArray generated_;

    void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

private slots:
    void initTestCase()
    {
        if (qgetenv("QUORLIN_E2E_NAMESPACE") != "1")
            QSKIP("needs the private namespace of e2e_toolchain.sh; run that script");
        QVERIFY(QFileInfo::exists(QStringLiteral("dravik_interface.csv")));
        d_ = std::make_unique<quorlin>();
        // The namespace holds a copy of /etc/selinux: the dialog uses its policy.
        quorlin::MachinePaths machine = quorlin::default_machine_paths();
        machine.selinux_dir = "/etc/selinux";
        d_->set_machine_paths(machine);
        d_->show();
        QVERIFY(QTest::qWaitForWindowExposed(d_.get()));
    }

    void green_generates_the_module()
    {
        click(d_->update_my_policy);
        generated_ = read_file(kSource);
        QVERIFY2(generated_.contains("module my_policy_by_quorlin 1.0.0;"), generated_.constData());
        QVERIFY2(generated_.contains("allow httpd_t var_t:file"), generated_.constData());
        QCOMPARE(d_->textEdit1->toPlainText(), QString::fromUtf8(generated_));
        QVERIFY(read_file(QStringLiteral("audit_log_mine_must_be_here")).contains("denied"));
    }

    // The review of the installed headers and policy: the module holds only
    // the denied accesses (the catalogue is empty).
    void green_reviews_the_module_in_the_window()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!d_->reviewing(), 120000);
        QCOMPARE(d_->status_label_1->text(), QStringLiteral("Review: every line stays within the denials."));
        QVERIFY(d_->textEdit1->extraSelections().isEmpty());
        QVERIFY(d_->upper_marks()->tooltip_at_line(
                    d_->textEdit1->document()->find(QStringLiteral("allow httpd_t var_t:file")).blockNumber() + 1)
                    .contains(QLatin1String("0 beyond")));
    }

    void pink_builds_and_installs()
    {
        click(d_->load_my_policy);
        QCOMPARE(read_file(kSource), generated_);
        QVERIFY2(QFileInfo::exists(QStringLiteral("my_policy_by_quorlin.pp")),
                 qPrintable(d_->textEdit2->toPlainText()));
        QCOMPARE(d_->textEdit2->toPlainText(), QString::fromUtf8(read_file(QStringLiteral("load_my_policy"))));
        QVERIFY(!d_->textEdit2->toPlainText().isEmpty());
        QCOMPARE(d_->status_label_1->text(),
                 QStringLiteral("Please click module_list button and check policy has been installed !"));
    }

    void module_list_shows_the_module()
    {
        click(d_->module_list);
        QVERIFY2(lists_module(d_->textEdit2->toPlainText()), qPrintable(d_->textEdit2->toPlainText()));
    }

    // The devel Makefile builds only this module: another .te of the folder
    // (audit2allow's ./local.te), even a broken one, plays no part.
    void a_broken_local_te_does_not_stop_the_build()
    {
        write_file(QStringLiteral("local.te"), "module local 1.0;\nthis is not policy {\n");
        QVERIFY(QFile::remove(kPackage));  // what is there afterwards is this build's
        click(d_->load_my_policy);
        QCOMPARE(d_->status_label_1->text(), kInstalled);
        QVERIFY(QFileInfo(kPackage).isFile());
        QVERIFY(!QFileInfo::exists(QStringLiteral("local.pp")));
        QVERIFY(!d_->textEdit2->toPlainText().contains(QLatin1String("local.te")));
        QFile::remove(QStringLiteral("local.te"));
    }

    // Where SELinux is not enabled, audit2allow and audit2why are given the
    // installed policy and work, instead of failing with a traceback.
    void audit_tools_work_where_selinux_is_disabled()
    {
        click(d_->audit2allow);
        QString shown = d_->textEdit1->toPlainText();
        QVERIFY2(!shown.contains(QLatin1String("Traceback")), qPrintable(shown));
        // audit2allow -a reads the log through ausearch (auditd).
        if (!QStandardPaths::findExecutable(QStringLiteral("ausearch"), {"/sbin", "/usr/sbin"}).isEmpty())
            QVERIFY2(shown.contains(QLatin1String("module local 1.0;")), qPrintable(shown));
        else
            QVERIFY2(shown.contains(QLatin1String("ausearch")), qPrintable(shown));
        click(d_->audit2why);
        shown = d_->textEdit1->toPlainText();
        QVERIFY2(shown.contains(QLatin1String("Was caused by")), qPrintable(shown));
        QVERIFY2(!shown.contains(QLatin1String("Traceback")), qPrintable(shown));
    }

    void second_pink_keeps_the_source_and_installs_again()
    {
        QFile::remove(QStringLiteral("my_policy_by_quorlin.pp"));
        click(d_->load_my_policy);
        QCOMPARE(read_file(kSource), generated_);
        QVERIFY(QFileInfo::exists(QStringLiteral("my_policy_by_quorlin.pp")));
        click(d_->module_list);
        QVERIFY(lists_module(d_->textEdit2->toPlainText()));
    }

    // A build or install that fails says why in the pane: the tools'
    // standard error is captured with their output.
    void pink_shows_why_a_module_does_not_build_or_install_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("status");
        QTest::newRow("syntax error") << "module my_policy_by_quorlin 1.0.0;\nallow httpd_t { read\n"
                                      << "ERROR 'syntax error'" << kBuildFailed;
        QTest::newRow("type missing from the policy")
            << "module my_policy_by_quorlin 1.0.0;\nrequire {\n\ttype httpd_t;\n\ttype quorlin_no_such_t;\n"
               "\tclass file { read };\n}\nallow httpd_t quorlin_no_such_t:file { read };\n"
            << "Failed to resolve" << kInstallFailed;
    }
    void pink_shows_why_a_module_does_not_build_or_install()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        QFETCH(QString, status);
        click(d_->edit_my_policy);
        d_->textEdit2->selectAll();
        d_->textEdit2->insertPlainText(source);
        QFile::remove(QStringLiteral("my_policy_by_quorlin.pp"));
        click(d_->load_my_policy);
        QCOMPARE(QString::fromUtf8(read_file(kSource)), source);
        const QString shown = d_->textEdit2->toPlainText();
        QVERIFY2(shown.contains(reason), qPrintable(shown));
        QCOMPARE(shown, QString::fromUtf8(read_file(QStringLiteral("load_my_policy"))));
        QCOMPARE(d_->status_label_1->text(), status);
    }

    void remove_uninstalls_the_module()
    {
        click(d_->remove_policy);
        QCOMPARE(d_->status_label_1->text(), kRemoved);
        click(d_->module_list);
        const QString listing = d_->textEdit2->toPlainText();
        QVERIFY2(!listing.isEmpty(), "semodule -l printed nothing");
        QVERIFY2(!lists_module(listing), qPrintable(listing));
        // A module that is not installed cannot be removed: semodule says so.
        click(d_->remove_policy);
        QCOMPARE(d_->status_label_1->text(), kRemoveFailed);
    }

    // A build that fails leaves nothing to install: the package of an
    // earlier build is removed first, never installed in its place.
    void a_failing_build_with_an_old_package_installs_nothing()
    {
        write_file(kSource, generated_);
        d_->textEdit2->clear();
        click(d_->load_my_policy);
        QCOMPARE(d_->status_label_1->text(), kInstalled);
        click(d_->remove_policy);
        QCOMPARE(d_->status_label_1->text(), kRemoved);
        QVERIFY(QFileInfo(kPackage).isFile());  // the earlier build's

        click(d_->edit_my_policy);
        d_->textEdit2->selectAll();
        d_->textEdit2->insertPlainText(QStringLiteral("module my_policy_by_quorlin 1.0.1;\nallow httpd_t { read\n"));
        click(d_->load_my_policy);
        QCOMPARE(d_->status_label_1->text(), kBuildFailed);
        QVERIFY(!QFileInfo::exists(kPackage));
        click(d_->module_list);
        QVERIFY2(!lists_module(d_->textEdit2->toPlainText()), qPrintable(d_->textEdit2->toPlainText()));
    }

    void cleanupTestCase() { d_.reset(); }
};

QTEST_MAIN(ToolchainTests)
#include "test_e2e.moc"
