/*
 * Builds the application and its two forms, then runs the message loop.
 */
#include "app/mainform.h"
#include "app/selectdir.h"
#include "toolkit/application.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Qt needs this object before any widget is constructed.
    QApplication qt(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarmina.Tarmina"));
    Application().Title = QStringLiteral("Тармина");
    QApplication::setApplicationDisplayName(QString());
    Application().CreateForm(Form1);
    Application().CreateForm(SelectDir);
    return Application().Run();
}
