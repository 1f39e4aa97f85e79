#include "support/window.h"

#include "app/mainform.h"
#include "app/startup.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>

// The dialogs' last folder in a settings folder of the test's own where it names one (Windows
// keeps settings in the user's profile, which the tests under wine share; on Linux
// XDG_CONFIG_HOME does it). The file dialogs are Qt's own, which the tests answer through their
// widgets, on Windows too (where the program shows Explorer's).
static void PrepareForTests()
{
    if (const QString folder = qEnvironmentVariable("TARMINA_TEST_SETTINGS"); !folder.isEmpty())
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}
Q_COREAPP_STARTUP_FUNCTION(PrepareForTests)

void CreateMainForm()
{
    if (Form1)
        return;
    SetUpApplication();
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        qWarning("the main window was not exposed");
}

QStringList StrayWindows()
{
    QStringList stray;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window != Form1)
            stray << window->metaObject()->className() + QStringLiteral(" ") + window->windowTitle();
    return stray;
}

QStringList MemoLines()
{
    return Form1->Memo1->toPlainText().split('\n', Qt::SkipEmptyParts);
}

void TypeKeys(QWidget* window, const QString& text)
{
    for (const QChar c : text)
        QTest::keyClick(window->windowHandle(), c.toLatin1());
}

void PressKey(QWidget* window, int key)
{
    QTest::keyClick(window->windowHandle(), static_cast<Qt::Key>(key));
}
