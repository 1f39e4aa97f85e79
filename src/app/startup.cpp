#include "app/startup.h"

#include "app/mainform.h"
#include "app/selectdir.h"
#include "toolkit/application.h"
#include "toolkit/thread.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int UsageError = 2;

// --help and --version only print: they need no display, so they work in a terminal without one.
bool OnlyPrints(int argc, char* argv[])
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        for (const char* option : {"-h", "--help", "--help-all", "-?", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

} // namespace

void SetUpApplication()
{
    Application().Initialize();
    Application().Title = QStringLiteral("Тармина");
    // Qt would show the program's name where a window has no title of its own.
    QApplication::setApplicationDisplayName(QString());
    Application().CreateForm(Form1);
    Application().CreateForm(SelectDir);
}

int RunApplication()
{
    const int code = Application().Run();
    // What the worker wrote so far is already with the system.
    if (TThread::Running() > 0)
        std::_Exit(code);
    return code;
}

int RunTarmina(int argc, char* argv[], const std::function<void()>& started)
{
    if (OnlyPrints(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(TARMINA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarmina.Tarmina"));

    // Qt has taken its own options (-platform, -style, …) by now.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Тармина: cuts a file into numbered parts of a chosen size and joins files back into one.\n"
        "One FILE opens the split of it; several open the join of them, in natural order."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("A file to split, or files to join."),
                                 QStringLiteral("[FILE...]"));
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "%s\n%s", qPrintable(parser.errorText()), qPrintable(parser.helpText()));
        return UsageError;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    SetUpApplication();
    const QStringList files = parser.positionalArguments();
    // Once the window is up, as if the files had been chosen from its menu.
    QTimer::singleShot(0, Form1, [files, started] {
        if (started)
            started();
        if (!files.isEmpty())
            Application().Guard([&] { Form1->OpenFiles(files); });
    });
    return RunApplication();
}
