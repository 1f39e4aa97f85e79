// Shows the main window and the directory chooser on a real X server, set up as the program sets
// them up, and prints their window ids, the main window's first; ends when its standard input
// closes.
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
    for (QWidget* window : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(SelectDir)}) {
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            return 1;
    }
    std::printf("%llu\n%llu\n", static_cast<unsigned long long>(Form1->winId()),
                static_cast<unsigned long long>(SelectDir->winId()));
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &qt, [] {
        char c;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
