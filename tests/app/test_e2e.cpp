// Green, pink, module_list and remove with the real SELinux toolchain. Runs
// only inside the private mount namespace that e2e_toolchain.sh prepares
// (fixture audit log, private copies of the policy store), in its working
// directory holding an empty catalogue.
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
        QTest::newRow("syntax error") << "module my_policy_by_quorlin 1.0.0;\nallow httpd_t { read\n"
                                      << "ERROR 'syntax error'";
        QTest::newRow("type missing from the policy")
            << "module my_policy_by_quorlin 1.0.0;\nrequire {\n\ttype httpd_t;\n\ttype quorlin_no_such_t;\n"
               "\tclass file { read };\n}\nallow httpd_t quorlin_no_such_t:file { read };\n"
            << "Failed to resolve";
    }
    void pink_shows_why_a_module_does_not_build_or_install()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        click(d_->edit_my_policy);
        d_->textEdit2->selectAll();
        d_->textEdit2->insertPlainText(source);
        QFile::remove(QStringLiteral("my_policy_by_quorlin.pp"));
        click(d_->load_my_policy);
        QCOMPARE(QString::fromUtf8(read_file(kSource)), source);
        const QString shown = d_->textEdit2->toPlainText();
        QVERIFY2(shown.contains(reason), qPrintable(shown));
        QCOMPARE(shown, QString::fromUtf8(read_file(QStringLiteral("load_my_policy"))));
    }

    void remove_uninstalls_the_module()
    {
        click(d_->remove_policy);
        QCOMPARE(d_->status_label_1->text(),
                 QStringLiteral("Please click module_list button and check policy has been removed !"));
        click(d_->module_list);
        const QString listing = d_->textEdit2->toPlainText();
        QVERIFY2(!listing.isEmpty(), "semodule -l printed nothing");
        QVERIFY2(!lists_module(listing), qPrintable(listing));
    }

    void cleanupTestCase() { d_.reset(); }
};

QTEST_MAIN(ToolchainTests)
#include "test_e2e.moc"
