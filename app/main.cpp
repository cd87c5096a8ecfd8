// quorlin: the dialog that turns SELinux denials into a policy module.
#include "app/quorlin.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace {

// The names in this text are literals here and again in the code that uses them, such as
// my_policy_by_quorlin in the dialog's commands, so a rename has to reach both.
const char* const kUsage =
    "Usage: quorlin [toolkit options]\n"
    "\n"
    "The quorlin dialog turns the SELinux denials of /var/log/audit/audit.log into\n"
    "the local policy module my_policy_by_quorlin, reviews it, and builds,\n"
    "installs, lists and removes it. It works in the current directory, where it\n"
    "keeps the working log ./audit_log_mine_must_be_here and reads the interface\n"
    "catalogue ./dravik_interface.csv, and it needs a display (X11 or Wayland);\n"
    "quorlin-generate runs the generator and the review without one.\n"
    "\n"
    "  --help      show this help\n"
    "  --version   show the version\n";

// An empty value counts as unset: DISPLAY="" yields a pointer to a terminating zero, so the result
// is false.
bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// A display to open: the toolkit's -platform option, its environment
// variable, or an X11 or Wayland display.
bool has_display(int argc, char** argv)
{
    // Only the presence of the option counts; its value is left for the toolkit to judge.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv)
{
    // Set before anything creates a file, and inherited by the shells the dialog starts: a file
    // requested with mode 0666 ends up 0600.
    umask(077);
    // Answered before the toolkit starts, which needs a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            // Buffered output may meet a full disk only at the flush, so its result decides the
            // exit status.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("quorlin " QUORLIN_VERSION "\n", stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    // Without a usable platform QApplication aborts the process; this check ends with a plain
    // message and status 1 instead.
    if (!has_display(argc, argv)) {
        std::fputs("quorlin: no display: the dialog needs one; quorlin-generate runs without one\n", stderr);
        return 1;
    }
    // Widgets need a living QApplication, so it is constructed before the dialog and, in reverse
    // order, destroyed after it.
    QApplication a(argc, argv);
    quorlin w;
    w.show();
    QObject::connect(&a, &QApplication::lastWindowClosed, &a, &QApplication::quit);
    return a.exec();
}
