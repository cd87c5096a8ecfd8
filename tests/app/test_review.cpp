// The review of the green button's module in the window: the colours and
// tooltips of its lines, the status sentence, and the review running off
// the GUI thread, with the project's review on the fixture policy and
// interfaces or with stand-ins that are slow or fail.
#include "app/pane_marks.h"
#include "app/quorlin.h"
#include "app/review_view.h"
#include "tests/app/support.h"
#include "tests/common/test_shell.h"

#include "generator/run.h"

#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolTip>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const QString kSource = QStringLiteral("my_policy_by_quorlin.te");
const QColor kRed(255, 204, 204);
const QColor kAmber(255, 230, 170);
constexpr int kReviewTimeout = 60000;

// Waits until the dialog shows the result of its review.
#define WAIT_FOR_REVIEW(d) QTRY_VERIFY_WITH_TIMEOUT(!(d).reviewing(), kReviewTimeout)

std::string fixtures() { return QUORLIN_REVIEW_FIXTURES; }

std::string denial(std::int64_t time, const std::string& perm, const std::string& target,
                   const std::string& target_role, const std::string& objclass)
{
    return "type=AVC msg=audit(" + std::to_string(time) + ".100:7): avc:  denied  { " + perm +
           " } for  pid=4242 comm=\"demo\" scontext=system_u:system_r:demo_t:s0 tcontext=system_u:" + target_role +
           ":" + target + ":s0 tclass=" + objclass + " permissive=0\n";
}

// A denied sys_module (a flagged grant, but denied) and a denied directory
// search that brings in an interface granting more (beyond the denials).
const std::string kLog = denial(1700000000, "sys_module", "demo_t", "system_r", "capability") +
                         denial(1700000010, "search", "bin_t", "object_r", "dir");
const std::string kCatalogue = "apps,demo,demo_read_config,allow $1 bin_t:dir { search };,\n";

// A hand-made review: for each line its physical lines, the permissions
// it adds beyond the denials and its flagged grants.
struct LineCounts {
    std::size_t number, last, beyond, flagged;
};
review::Review review_of(const std::vector<LineCounts>& lines, std::size_t denied, std::size_t beyond)
{
    review::Review r;
    for (const LineCounts& c : lines) {
        review::LineReview l;
        l.line.kind = review::LineKind::Allow;
        l.line.number = c.number;
        l.line.last = c.last;
        l.line.text = "allow line_" + std::to_string(c.number) + "_t self:file { read };";
        l.beyond_adds = c.beyond;
        l.adds = c.beyond + 1;
        l.flagged = c.flagged;
        l.permissions = c.beyond + 1;
        r.lines.push_back(l);
    }
    r.summary.denied = denied;
    r.summary.beyond_adds = beyond;
    return r;
}

// The background of the pane's line `number` (from 1) as painted, right of
// any text.
QColor painted_background(QTextEdit* pane, int number)
{
    const QTextBlock block = pane->document()->findBlockByNumber(number - 1);
    QRectF rect = pane->document()->documentLayout()->blockBoundingRect(block);
    rect.translate(0, -pane->verticalScrollBar()->value());
    const QImage image = pane->viewport()->grab().toImage();
    if (qEnvironmentVariableIsSet("DUMP_PANE"))
        image.save(QStringLiteral("/tmp/pane-%1.png").arg(number));
    return image.pixelColor(image.width() - 8, static_cast<int>(rect.center().y()));
}

// The number (from 1) of the pane's first line that starts with `text`; 0 if none.
int line_starting(const QTextEdit* pane, const QString& text)
{
    for (QTextBlock b = pane->document()->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(text))
            return b.blockNumber() + 1;
    return 0;
}

}  // namespace

Q_DECLARE_METATYPE(reviewview::Counts)

class ReviewTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TempDir> work_;
    std::unique_ptr<CurrentDir> in_work_;
    QString policy_;  // the fixture policy, compiled
    QString no_policy_why_;
    TempDir compiled_;

    quorlin::MachinePaths machine() const
    {
        quorlin::MachinePaths paths = quorlin::default_machine_paths();
        paths.audit_log = work_->file("audit.log");
        paths.policy = policy_.toStdString();
        return paths;
    }

    // A shown dialog on the fixture log and catalogue, with `review`.
    void prepare(quorlin& d, quorlin::ReviewFunction review) const
    {
        d.set_machine_paths(machine());
        d.set_review(std::move(review));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
    }

    // The project's review on the fixture policy and interfaces.
    quorlin::ReviewFunction fixture_review() const
    {
        const std::string policy = policy_.toStdString();
        const std::string selinuxfs = work_->file("no-selinuxfs");
        return [policy, selinuxfs](const review::ReviewOptions& options, review::Review& r, std::string& error) {
            review::ReviewOptions o = options;
            o.include_dir = fixtures() + "/include";
            o.policy = policy;
            o.selinuxfs = selinuxfs;
            return review::make_review(o, r, error);
        };
    }

    static void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }


private slots:
    void initTestCase()
    {
        QProcess checkpolicy;
        const QString out = QString::fromStdString(compiled_.file("policy.33"));
        checkpolicy.start(QStringLiteral("checkpolicy"),
                          {"-c", "33", "-o", out, QString::fromStdString(fixtures() + "/policy.conf")});
        if (!checkpolicy.waitForFinished(60000) || checkpolicy.exitCode() != 0)
            no_policy_why_ = QStringLiteral("checkpolicy could not compile the fixture policy");
        else if (QStandardPaths::findExecutable(QStringLiteral("seinfo")).isEmpty() ||
                 QStandardPaths::findExecutable(QStringLiteral("m4")).isEmpty())
            no_policy_why_ = QStringLiteral("seinfo (setools) or m4 is missing");
        else
            policy_ = out;
    }

    void init()
    {
        work_ = std::make_unique<TempDir>();
        in_work_ = std::make_unique<CurrentDir>(work_->path());
        QVERIFY(in_work_->ok());
        testsupport::write_file(work_->file("audit.log"), kLog);
        testsupport::write_file(work_->file("dravik_interface.csv"), kCatalogue);
        testsupport::write_file(work_->file("audit_log_mine_must_be_here"), "");
        generator::process_time_range() = generator::TimeRange{};
    }
    void cleanup()
    {
        in_work_.reset();
        work_.reset();
    }

    // ---- what is shown of a review, on its own

    void view_of_colours_and_counts()
    {
        review::Review r = review_of({{14, 14, 0, 0}, {15, 17, 0, 1}, {18, 18, 3, 0}, {19, 19, 2, 1}}, 7, 5);
        r.summary.set_aside_rules = 3;
        const reviewview::View view = reviewview::view_of(r);
        QCOMPARE(view.counts.lines_beyond, std::size_t(2));
        QCOMPARE(view.counts.grants_beyond, std::size_t(5));
        QCOMPARE(view.counts.denied, std::size_t(7));
        QCOMPARE(view.counts.flagged_lines, std::size_t(2));
        QCOMPARE(view.counts.set_aside, std::size_t(3));
        QCOMPARE(view.lines.size(), std::size_t(4));
        QCOMPARE(int(view.lines[0].mark), int(reviewview::Mark::Plain));
        QCOMPARE(int(view.lines[1].mark), int(reviewview::Mark::Flagged));
        QCOMPARE(view.lines[1].first, std::size_t(15));
        QCOMPARE(view.lines[1].last, std::size_t(17));
        QCOMPARE(int(view.lines[2].mark), int(reviewview::Mark::Beyond));
        QCOMPARE(int(view.lines[3].mark), int(reviewview::Mark::Flagged));  // flagged wins over beyond
    }

    void sentence_leaves_out_the_parts_that_are_zero_data()
    {
        QTest::addColumn<reviewview::Counts>("counts");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("all parts") << reviewview::Counts{3, 12, 40, 2, 5}
                                   << "Review: 3 lines add 12 grants beyond the 40 denied; 2 lines flagged (red); "
                                      "5 rules set aside.";
        QTest::newRow("nothing beyond") << reviewview::Counts{0, 0, 40, 2, 0}
                                        << "Review: 2 lines flagged (red).";
        QTest::newRow("only set aside") << reviewview::Counts{0, 0, 9, 0, 1} << "Review: 1 rules set aside.";
        QTest::newRow("only beyond") << reviewview::Counts{1, 1, 2, 0, 0}
                                     << "Review: 1 lines add 1 grants beyond the 2 denied.";
        QTest::newRow("all zero") << reviewview::Counts{0, 0, 40, 0, 0}
                                  << "Review: every line stays within the denials.";
    }
    void sentence_leaves_out_the_parts_that_are_zero()
    {
        QFETCH(reviewview::Counts, counts);
        QFETCH(QString, sentence);
        QCOMPARE(reviewview::sentence(counts), sentence);
    }

    // ---- the project's review after the green button

    void green_colours_the_flagged_and_the_beyond_lines()
    {
        if (policy_.isEmpty())
            QSKIP(qPrintable(no_policy_why_));
        quorlin d;
        prepare(d, fixture_review());
        click(d.update_my_policy);
        WAIT_FOR_REVIEW(d);

        QTextEdit* pane = d.textEdit1;
        QCOMPARE(pane->toPlainText(), QString::fromUtf8(read_file(kSource)));
        const int flagged = line_starting(pane, "allow demo_t demo_t:capability { sys_module };");
        const int beyond = line_starting(pane, "demo_read_config(demo_t)");
        const int plain = line_starting(pane, "allow demo_t bin_t:dir { search };");
        QVERIFY(flagged && beyond && plain);
        QCOMPARE(painted_background(pane, flagged), kRed);
        QCOMPARE(painted_background(pane, beyond), kAmber);
        QCOMPARE(painted_background(pane, plain), pane->palette().color(QPalette::Base));
        QCOMPARE(pane->extraSelections().size(), 2);
        // The marks are no part of the text, which stays plain.
        QCOMPARE(pane->toPlainText(), QString::fromUtf8(read_file(kSource)));
        QVERIFY(!pane->document()->toHtml().contains(QLatin1String("background-color")));
        // demo_read_config's read of file_type: the attribute's 4 types, at type level.
        QCOMPARE(d.status_label_1->text(),
                 QStringLiteral("Review: 1 lines add 4 grants beyond the 2 denied; 1 lines flagged (red)."));
    }

    // The tooltip of a line is its review as quorlin-generate --review
    // prints it.
    void tooltip_is_the_lines_review_as_the_program_prints_it()
    {
        if (policy_.isEmpty())
            QSKIP(qPrintable(no_policy_why_));
        quorlin d;
        prepare(d, fixture_review());
        click(d.update_my_policy);
        WAIT_FOR_REVIEW(d);

        // The same run and review without a display, in a folder of its own.
        const TempDir headless;
        testsupport::write_file(headless.file("audit.log"), kLog);
        testsupport::write_file(headless.file("dravik_interface.csv"), kCatalogue);
        testsupport::write_file(headless.file("audit_log_mine_must_be_here"), "");
        const testsupport::ProgramRun run = testsupport::run_in(
            headless.path(), QUORLIN_GENERATE_BIN,
            {"--audit-log", "audit.log", "--review-only", "--review-policy", policy_.toStdString(),
             "--review-include-dir", fixtures() + "/include"});
        QCOMPARE(run.status, 0);
        const QString printed = QString::fromStdString(run.out);

        const int number = line_starting(d.textEdit1, "demo_read_config(demo_t)");
        const QString tooltip = d.upper_marks()->tooltip_at_line(number);
        QVERIFY(Qt::mightBeRichText(tooltip));
        QTextDocument doc;
        doc.setHtml(tooltip);
        const QString text = doc.toPlainText();
        QVERIFY2(text.startsWith(QStringLiteral("  line %1  demo_read_config(demo_t)").arg(number)), qPrintable(text));
        QVERIFY2(printed.contains(text + QLatin1Char('\n')), qPrintable(text + "\n---\n" + printed));
        QVERIFY(text.contains(QLatin1String("beyond: all")));
        // Every line has its review; the lines around the module lines have none.
        QVERIFY(!d.upper_marks()->tooltip_at_line(line_starting(d.textEdit1, "allow demo_t bin_t:dir")).isEmpty());
        QCOMPARE(d.upper_marks()->tooltip_at_line(line_starting(d.textEdit1, "module ")), QString());

        // Shown where the pointer rests on the line.
        QTextCursor at(d.textEdit1->document()->findBlockByNumber(number - 1));
        const QPoint pos = d.textEdit1->cursorRect(at).center();
        QHelpEvent help(QEvent::ToolTip, pos, d.textEdit1->viewport()->mapToGlobal(pos));
        QCoreApplication::sendEvent(d.textEdit1->viewport(), &help);
        QTRY_COMPARE(QToolTip::text(), tooltip);
        QToolTip::hideText();
    }

    // A grant list longer than 12 rows is cut in the tooltip.
    void tooltip_cuts_a_long_grant_list()
    {
        review::Review r = review_of({{1, 1, 0, 0}}, 0, 0);
        review::LineReview& line = r.lines[0];
        line.expanded = true;
        line.contexts.emplace_back();
        for (int i = 0; i < 20; ++i) {
            review::ReviewedGrant g;
            g.grant.source = "demo_t";
            g.grant.target = "t" + std::to_string(i) + "_t";
            g.grant.objclass = "file";
            g.grant.perm = "read";
            line.grants.push_back(g);
        }
        const QStringList rows = QString::fromStdString(reviewview::tooltip_of(r, line)).split(QLatin1Char('\n'));
        QCOMPARE(rows.size(), 2 + 12 + 1);
        QCOMPARE(rows.last(), QStringLiteral("            ... and 8 more"));
    }

    // A module line wrapped over several physical lines is coloured on all of them.
    void a_wrapped_line_is_coloured_on_all_its_lines()
    {
        quorlin d;
        prepare(d, [](const review::ReviewOptions&, review::Review& r, std::string&) {
            r = review_of({{2, 4, 0, 1}, {6, 7, 1, 0}}, 1, 1);
            return true;
        });
        click(d.update_my_policy);
        WAIT_FOR_REVIEW(d);
        for (int line : {2, 3, 4})
            QCOMPARE(painted_background(d.textEdit1, line), kRed);
        for (int line : {6, 7})
            QCOMPARE(painted_background(d.textEdit1, line), kAmber);
        for (int line : {1, 5, 8})
            QCOMPARE(painted_background(d.textEdit1, line), d.textEdit1->palette().color(QPalette::Base));
        QCOMPARE(d.upper_marks()->tooltip_at_line(3), d.upper_marks()->tooltip_at_line(2));
    }

    // ---- the review off the GUI thread

    // A newer green click cancels the older review: its result, coming
    // last, is never shown.
    void a_second_click_during_a_slow_review_leaves_the_newest_highlights()
    {
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto older_done = std::make_shared<std::atomic<bool>>(false);
        quorlin d;
        prepare(d, [calls, older_done](const review::ReviewOptions&, review::Review& r, std::string&) {
            if (++*calls == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                r = review_of({{2, 2, 0, 1}}, 9, 0);
                *older_done = true;
            } else {
                r = review_of({{3, 3, 4, 0}}, 2, 4);
            }
            return true;
        });
        click(d.update_my_policy);
        QVERIFY(d.reviewing());
        QTRY_COMPARE_WITH_TIMEOUT(calls->load(), 1, kReviewTimeout);  // the slow review is under way
        // The window answers meanwhile.
        QElapsedTimer clicked;
        clicked.start();
        click(d.update_my_policy);
        QVERIFY(clicked.elapsed() < 1000);
        QTRY_VERIFY_WITH_TIMEOUT(*older_done && !d.reviewing(), kReviewTimeout);
        QTest::qWait(200);  // room for a stale result to arrive, were it sent

        QCOMPARE(calls->load(), 2);
        QCOMPARE(painted_background(d.textEdit1, 3), kAmber);
        QCOMPARE(painted_background(d.textEdit1, 2), d.textEdit1->palette().color(QPalette::Base));
        QCOMPARE(d.status_label_1->text(), QStringLiteral("Review: 1 lines add 4 grants beyond the 2 denied."));
    }

    void a_failed_review_says_why_and_leaves_the_module_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("status");
        QTest::newRow("fails") << false << "Review failed: m4 could not run";
        QTest::newRow("throws") << true << "Review failed: std::bad_alloc";
    }
    void a_failed_review_says_why_and_leaves_the_module()
    {
        QFETCH(bool, throws);
        QFETCH(QString, status);
        quorlin d;
        prepare(d, [throws](const review::ReviewOptions&, review::Review&, std::string& error) -> bool {
            if (throws)
                throw std::bad_alloc();
            error = "m4 could not run";
            return false;
        });
        click(d.update_my_policy);
        const QByteArray module = read_file(kSource);
        QVERIFY(module.contains("module my_policy_by_quorlin"));
        WAIT_FOR_REVIEW(d);
        QCOMPARE(d.status_label_1->text(), status);
        QCOMPARE(read_file(kSource), module);
        QCOMPARE(d.textEdit1->toPlainText(), QString::fromUtf8(module));
        QVERIFY(d.textEdit1->extraSelections().isEmpty());
    }

    // The review reads the text this run wrote, held in memory, not the
    // file as it is when the review runs.
    void the_review_gets_the_runs_text_and_files()
    {
        auto seen = std::make_shared<review::ReviewOptions>();
        quorlin d;
        prepare(d, [seen](const review::ReviewOptions& options, review::Review& r, std::string&) {
            *seen = options;
            r = review_of({}, 0, 0);
            return true;
        });
        click(d.update_my_policy);
        const QByteArray written = read_file(kSource);
        write_file(kSource, "changed after the run\n");
        WAIT_FOR_REVIEW(d);
        QVERIFY(seen->module_text.has_value());
        QCOMPARE(QByteArray::fromStdString(*seen->module_text), written);
        QCOMPARE(seen->paths.working_log, work_->file("audit_log_mine_must_be_here"));
        QCOMPARE(seen->paths.catalogue, work_->file("dravik_interface.csv"));
        QCOMPARE(seen->paths.audit_log, work_->file("audit.log"));
        QCOMPARE(d.status_label_1->text(), QStringLiteral("Review: every line stays within the denials."));
    }

    // An early exit runs no review and clears the sentence of an earlier one;
    // a message of another kind stays.
    void an_early_exit_runs_no_review_and_clears_the_old_sentence()
    {
        auto calls = std::make_shared<std::atomic<int>>(0);
        quorlin d;
        prepare(d, [calls](const review::ReviewOptions&, review::Review& r, std::string&) {
            ++*calls;
            r = review_of({{2, 2, 0, 1}}, 1, 0);
            return true;
        });
        click(d.update_my_policy);
        WAIT_FOR_REVIEW(d);
        QCOMPARE(d.status_label_1->text(), QStringLiteral("Review: 1 lines flagged (red)."));
        QVERIFY(!d.textEdit1->extraSelections().isEmpty());

        QVERIFY(QFile::remove(QStringLiteral("dravik_interface.csv")));
        click(d.update_my_policy);
        QVERIFY(!d.reviewing());
        QCOMPARE(d.textEdit1->toPlainText(), QStringLiteral("dravik_interface.csv is missing!!\n"));
        QCOMPARE(d.status_label_1->text(), QString());
        QVERIFY(d.textEdit1->extraSelections().isEmpty());
        QCOMPARE(calls->load(), 1);

        d.status_label_1->setText(QStringLiteral("another message"));
        click(d.update_my_policy);
        QCOMPARE(d.status_label_1->text(), QStringLiteral("another message"));
    }

    // The orange button's copy of the reviewed module shows the same marks
    // while it is unedited, also when the review ends after the copy was made.
    void the_orange_copy_gets_the_marks_while_unedited_data()
    {
        QTest::addColumn<bool>("orange_first");
        QTest::newRow("orange after the review") << false;
        QTest::newRow("orange during the review") << true;
    }
    void the_orange_copy_gets_the_marks_while_unedited()
    {
        QFETCH(bool, orange_first);
        quorlin d;
        prepare(d, [orange_first](const review::ReviewOptions&, review::Review& r, std::string&) {
            if (orange_first)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            r = review_of({{2, 2, 0, 1}, {4, 4, 1, 0}}, 1, 1);
            return true;
        });
        click(d.update_my_policy);
        if (!orange_first)
            WAIT_FOR_REVIEW(d);
        click(d.edit_my_policy);
        WAIT_FOR_REVIEW(d);
        QCOMPARE(d.textEdit2->toPlainText(), d.textEdit1->toPlainText());
        QCOMPARE(painted_background(d.textEdit2, 2), kRed);
        QCOMPARE(painted_background(d.textEdit2, 4), kAmber);
        QCOMPARE(d.lower_marks()->tooltip_at_line(2), d.upper_marks()->tooltip_at_line(2));

        // An edit ends them there; the upper pane keeps its own.
        d.textEdit2->setFocus();
        QTest::keyClicks(d.textEdit2, "x");
        QVERIFY(d.textEdit2->extraSelections().isEmpty());
        QVERIFY(!d.lower_marks()->shown());
        QCOMPARE(painted_background(d.textEdit1, 2), kRed);

        // A copy of a file that no longer holds the reviewed text gets none.
        write_file(kSource, "module my_policy_by_quorlin 1.0.0;\n# changed\n");
        click(d.edit_my_policy);
        QVERIFY(d.textEdit2->extraSelections().isEmpty());
    }

    // What replaces the module in the upper pane ends its review there; a
    // message that another button set meanwhile stays in the status line.
    void what_happens_meanwhile_wins_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("Clear Screen") << "clear";
        QTest::newRow("another message") << "message";
    }
    void what_happens_meanwhile_wins()
    {
        QFETCH(QString, meanwhile);
        quorlin d;
        prepare(d, [](const review::ReviewOptions&, review::Review& r, std::string&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            r = review_of({{2, 2, 0, 1}}, 1, 0);
            return true;
        });
        click(d.update_my_policy);
        QVERIFY(d.reviewing());
        if (meanwhile == QLatin1String("clear")) {
            QTest::mousePress(d.Clear_Screen, Qt::LeftButton);
            QTest::mouseRelease(d.Clear_Screen, Qt::LeftButton);
            QVERIFY(!d.reviewing());
            QTest::qWait(800);
            QCOMPARE(d.textEdit1->toPlainText(), QString());
            QVERIFY(d.textEdit1->extraSelections().isEmpty());
            QCOMPARE(d.status_label_1->text(), QString());
        } else {
            d.status_label_1->setText(QStringLiteral("another message"));
            WAIT_FOR_REVIEW(d);
            QCOMPARE(painted_background(d.textEdit1, 2), kRed);
            QCOMPARE(d.status_label_1->text(), QStringLiteral("another message"));
        }
    }
};

QTEST_MAIN(ReviewTests)
#include "test_review.moc"
