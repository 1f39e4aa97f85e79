#include "support/window.h"

#include "app/mainform.h"
#include "app/splitsetup.h"
#include "app/startup.h"
#include "toolkit/dialogs.h"
#include "toolkit/paths.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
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

void SplitReady(const QString& source, const QString& target)
{
    Form1->OpenDialog1->Files = QStringList{source};
    Form1->Edit3->setText(BareName(source));
    TargetDir = target + '/';
    SplitSetupSource = source;
    SourceSize = static_cast<double>(QFileInfo(source).size());
    Form1->GroupBox1->hide();
    Form1->GroupBox2->show();
    Form1->Button1->setEnabled(true);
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
