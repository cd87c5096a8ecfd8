// quorlin: the dialog that turns SELinux denials into a policy module.
#include "app/quorlin.h"

#include <QApplication>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    umask(077);
    QApplication a(argc, argv);
    quorlin w;
    w.show();
    QObject::connect(&a, &QApplication::lastWindowClosed, &a, &QApplication::quit);
    return a.exec();
}
