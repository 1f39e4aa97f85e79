// Shows the directory chooser on a real X server, set up as the program sets it up, and prints
// its window id; ends when its standard input closes.
#include "app/mainform.h"
#include "app/selectdir.h"
#include "app/startup.h"
#include "toolkit/application.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTest>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QApplication qt(argc, argv);
    SetUpApplication();
    SelectDir->show();
    if (!QTest::qWaitForWindowExposed(SelectDir))
        return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(SelectDir->winId()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &qt, [] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
