#include "app/startup.h"

#include "app/mainform.h"
#include "app/selectdir.h"
#include "toolkit/application.h"
#include "toolkit/fontsread.h"
#include "toolkit/rewrites.h"
#include "toolkit/terminal.h"
#include "toolkit/thread.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace {

constexpr int UsageError = 2;
constexpr int NoDisplay = 1;
// Windows' own platform needs no display server to start, and is the only one shipped there.
#ifdef Q_OS_WIN
constexpr bool NeedsDisplayServer = false;
#else
constexpr bool NeedsDisplayServer = true;
#endif

// The caption of every box, and the name of the taskbar entry.
const char* const ProgramTitle = "Тармина";
// The desktop entry's id, which names the icon too.
const char* const EntryId = "org.tarmina.Tarmina";
// When the icon theme is looked at: once the window is shown and painted.
constexpr int ThemeIconAfterMs = 200;

// --help and --version only print: they need no display, so they work in a terminal without one.
bool OnlyPrints(int argc, char* argv[])
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        for (const char* option : {"-h", "--help", "--help-all", "-?", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

// Qt's own dialogs, buttons and questions speak Russian like the rest of the window, whatever
// the session's language: Qt's translation from Qt's own place, or from beside the program (the
// Windows zip). Without it they speak English, and the log says what is missing.
void LoadQtTranslation()
{
    static bool loaded = false;
    if (std::exchange(loaded, true))
        return;
    // Qt's own words that follow the default language (the type names of files) are Russian too.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto* translator = new QTranslator(qApp);
    const QStringList places{QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                             QCoreApplication::applicationDirPath() + QStringLiteral("/translations")};
    for (const QString& place : places) {
        if (translator->load(QStringLiteral("qtbase_ru"), place)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
    }
    qWarning("Qt's Russian translation (qtbase_ru.qm, in Debian's qt6-translations-l10n) is not installed: "
             "Qt's own dialogs speak English");
    delete translator;
}

// The program's own icon, read as the PNG it is: a reader left to find the format asks every
// image plug-in first, and so loads them all (three libraries, and libjpeg, at every start).
QIcon OwnIcon()
{
    QImageReader reader(QStringLiteral(":/icons/%1.png").arg(QString::fromLatin1(EntryId)), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

// Whether Qt's platform could reach a display: one is named, or a platform is chosen that needs
// none. Without one Qt aborts at its start.
bool DisplayGiven(int argc, char* argv[])
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    return false;
}

} // namespace

void SetUpApplication()
{
    Application().Initialize();
    LoadQtTranslation();
    Application().Title = QString::fromUtf8(ProgramTitle);
    // The desktop finds the installed entry, its name "Тармина" and its icon, by these: Wayland's
    // app id is the entry's id, X's class is the entry's StartupWMClass, whatever the program's
    // file is called. Qt's display name stays empty: Qt would add it to every other window's
    // title, and the chooser's title is blank.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(EntryId));
    QCoreApplication::setApplicationName(QStringLiteral("tarmina"));
    // The window list and Alt+Tab show the program's icon: its own from the start, the installed
    // theme's once the window is up, where the theme has one. The look through the icon themes took
    // 4 ms of a start of 26 (measured): the window does not wait for it.
    QApplication::setWindowIcon(OwnIcon());
    QTimer::singleShot(ThemeIconAfterMs, qApp, [] {
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(EntryId));
        if (!themed.isNull())
            QApplication::setWindowIcon(themed);
    });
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

namespace {

// The command line after Qt took its own options: the help, the version and the errors are
// answered here, with the code to end with; otherwise `files` gets the files named.
std::optional<int> AnswerCommandLine(const QString& title, QStringList& files)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Тармина разрезает файл на пронумерованные части выбранного размера и собирает файлы обратно в один.\n"
        "Один ФАЙЛ открывает его разрезание, несколько — их сборку в естественном порядке."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("ФАЙЛ"), QStringLiteral("Файл, который разрезать, или файлы, которые собрать."),
                                 QStringLiteral("[ФАЙЛ...]"));
    QStringList arguments = QCoreApplication::arguments();
#ifdef Q_OS_WIN
    // Windows' own ways to ask a program for its help, in any case; "?" can be no file's name
    // there, and a file in the drive's root named "h" is given as "\h".
    for (auto argument = arguments.begin() + 1; argument != arguments.end(); ++argument)
        for (const char* asked : {"/?", "/h", "/help"})
            if (argument->compare(QLatin1String(asked), Qt::CaseInsensitive) == 0)
                *argument = QStringLiteral("--help");
#endif
    if (!parser.parse(arguments)) {
        WriteToTerminal(parser.errorText() + QLatin1Char('\n') + parser.helpText(), true, title);
        return UsageError;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        WriteToTerminal(parser.helpText(), false, title);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        // Under the window's own name, as the help is in the window's language.
        WriteToTerminal(title + QLatin1Char(' ') + QCoreApplication::applicationVersion() + QLatin1Char('\n'), false, title);
        return 0;
    }

    files = parser.positionalArguments();
    return std::nullopt;
}

} // namespace

int RunTarmina(int argc, char* argv[], const std::function<void()>& started)
{
    // The command line is answered without a display too: its help, its version, its errors.
    const bool headless = NeedsDisplayServer && !DisplayGiven(argc, argv);
    if (NeedsDisplayServer && (headless || OnlyPrints(argc, argv)) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::optional<TFontsRead> fonts;
    if (!headless && !OnlyPrints(argc, argv))
        fonts.emplace();
    QApplication qt(argc, argv);
    fonts.reset();
    QCoreApplication::setApplicationVersion(QStringLiteral(TARMINA_VERSION));

    // Qt has taken its own options (-platform, -style, …) by now. The help speaks Russian, as the
    // window does: Qt's own lines of it through Qt's translation.
    LoadQtTranslation();
    const QString title = QString::fromUtf8(ProgramTitle);
    QStringList files;
    if (const std::optional<int> answered = AnswerCommandLine(title, files))
        return *answered;

    if (headless) {
        WriteToTerminal(QStringLiteral("Тармине нужен графический сеанс: не заданы ни DISPLAY, ни WAYLAND_DISPLAY. "
                                       "Запустите её с рабочего стола.\n"),
                        true, title);
        return NoDisplay;
    }

    SetUpApplication();
    // What is left of the command line once Qt took its options, as the bytes the system gave;
    // Windows gives text, which Qt reads as it is.
    QList<QByteArray> given;
#ifndef Q_OS_WIN
    for (int i = 1; i < argc; ++i)
        given << QByteArray(argv[i]);
#endif
    // Once the window is up, as if the files had been chosen from its menu.
    QTimer::singleShot(0, Form1, [files, given, started] {
        if (started)
            started();
        // A rewrite in place that a kill or a closed window cut short is finished now, or said.
        for (const QString& unfinished : FinishLeftRewrites())
            ShowMessage(unfinished);
        if (!files.isEmpty())
            Application().Guard([&] {
                for (const QByteArray& name : given)
                    CheckNameSurvives(name);
                Form1->OpenFiles(files);
            });
    });
    return RunApplication();
}
