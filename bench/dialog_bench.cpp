// quorlin-dialog-bench: times the dialog's green button. Runs in a working
// directory holding the catalogue and the working log, with the audit log to
// read at /var/log/audit/audit.log (bench/run.sh bind-mounts a synthetic log
// there in a private mount namespace). For each click the working log is
// emptied first, so every click is a first run; the pane already holds the
// module of the click before, as when the user clicks again.
//
// Prints one line per measure, "name seconds", each the best of --repeat:
//   click          from the click to the slot's return, module in textEdit1
//   click_second   the same on the unchanged working log (nothing to append)
//   click_shown    a first-run click and then the events it left (layout and
//                  painting of the pane), until the window is up to date
//   generator      the generator run alone, in this process
//   pane           filling textEdit1 from the module file alone
//   pane_plain     the same with QTextEdit::setPlainText (no rich-text check)
// Exit status 1 when the pane does not show the module file.
#include "app/capture.h"
#include "generator/run.h"
#include "app/quorlin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace {

const char* const kWorkingLog = "./audit_log_mine_must_be_here";
const char* const kModule = "./my_policy_by_quorlin.te";

void empty_working_log()
{
    QFile f(QString::fromLatin1(kWorkingLog));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "dialog-bench: cannot empty %s\n", kWorkingLog);
        std::exit(1);
    }
}

// Best wall time of `repeat` calls of `fn`, each after `prepare`.
double best_of(int repeat, const std::function<void()>& prepare, const std::function<void()>& fn)
{
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < repeat; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e9);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: quorlin-dialog-bench [--repeat N]\n");
            return 64;
        }
    }

    QApplication app(argc, argv);
    quorlin dialog;
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        std::fprintf(stderr, "dialog-bench: the window was not exposed\n");

    const auto click = [&] { QTest::mouseClick(dialog.update_my_policy, Qt::LeftButton); };
    const auto nothing = [] {};

    const double t_click = best_of(repeat, empty_working_log, click);
    QFile module(QString::fromLatin1(kModule));
    if (!module.open(QIODevice::ReadOnly) ||
        dialog.textEdit1->toPlainText() != QString::fromUtf8(module.readAll())) {
        std::fprintf(stderr, "dialog-bench: textEdit1 does not show the module file\n");
        return 1;
    }
    const double t_second = best_of(repeat, nothing, click);
    const double t_shown = best_of(repeat, empty_working_log, [&] {
        click();
        dialog.textEdit1->viewport()->repaint();
        QApplication::processEvents();
    });
    const double t_generator = best_of(repeat, empty_working_log, [] {
        generator::run_generator(generator::RunOptions{}, generator::process_time_range());
    });
    const double t_pane = best_of(repeat, nothing, [&] {
        commands::show_file(QString::fromLatin1(kModule), dialog.textEdit1);
    });

    const double t_pane_plain = best_of(repeat, nothing, [&] {
        QFile in(QString::fromLatin1(kModule));
        if (in.open(QIODevice::ReadOnly))
            dialog.textEdit1->setPlainText(QString::fromUtf8(in.readAll()));
    });

    std::printf("click %.4f\nclick_second %.4f\nclick_shown %.4f\ngenerator %.4f\npane %.4f\npane_plain %.4f\n",
                t_click, t_second, t_shown, t_generator, t_pane, t_pane_plain);
    return 0;
}
