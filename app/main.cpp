// quorlin: the dialog that turns SELinux denials into a policy module.
#include "quorlin.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication a(argc, argv);
    quorlin w;
    w.show();
    QObject::connect(&a, &QApplication::lastWindowClosed, &a, &QApplication::quit);
    return a.exec();
}
