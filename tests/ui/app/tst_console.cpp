// --help and --version of a window program on Windows: a program with no standard handles writes
// to the console of the one that started it, and shows a box where there is no console anywhere.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

class TestConsole : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

    // The probe started as Explorer starts a program: no standard handles, no console given.
    QString RunProbe()
    {
        const QString result = tmp.filePath("result.txt");
        QFile::remove(result);
        std::wstring command = (QStringLiteral("\"%1\" \"%2\"")
                                    .arg(QDir::toNativeSeparators(TERMINAL_PROBE), QDir::toNativeSeparators(result)))
                                   .toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                              &startup, &process))
            return QStringLiteral("<not started>");
        ::WaitForSingleObject(process.hProcess, 60000);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        QFile file(result);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<no result>");
    }

private slots:
    void withNoConsoleABoxInAFixedFont()
    {
        ::FreeConsole();
        QCOMPARE(RunProbe(), QStringLiteral("box tarmina 1.0.0 fixed=1"));
    }

    // Started from a console as a window program: the line goes to that console. Where wine's
    // console keeps a screen, the line is read back from it.
    void theConsoleOfTheProgramThatStartedIt()
    {
        ::FreeConsole();
        if (!::AllocConsole())
            QSKIP("no console can be made here");
        QCOMPARE(RunProbe(), QStringLiteral("console=1"));
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        const bool screen = ::GetConsoleScreenBufferInfo(console, &info);
        QString shown;
        for (SHORT row = 0; screen && row <= info.dwCursorPosition.Y; ++row) {
            wchar_t line[512]{};
            DWORD read = 0;
            const DWORD width = std::min<DWORD>(static_cast<DWORD>(info.dwSize.X), 512);
            ::ReadConsoleOutputCharacterW(console, line, width, COORD{0, row}, &read);
            shown += QString::fromWCharArray(line, static_cast<qsizetype>(read)).trimmed() + QLatin1Char('\n');
        }
        ::CloseHandle(console);
        ::FreeConsole();
        if (screen)
            QVERIFY2(shown.contains(QStringLiteral("tarmina 1.0.0")), qPrintable(shown));
    }
};

QTEST_APPLESS_MAIN(TestConsole)
#include "tst_console.moc"
