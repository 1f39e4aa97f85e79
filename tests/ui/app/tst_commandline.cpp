// The program started with files on its command line, as a file manager or a terminal does.
#include "support/fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

// Starts the programs as child processes in a temporary folder and judges them by what they print
// and the code they exit with. Set-up tests go through `CMDLINE_PROBE`, which answers the windows
// that come up and prints one line for each and one for the final state, so a single comparison
// covers both the dialogs and their order. The option rows run `TARMINA_PROGRAM` itself and look
// for a phrase in its output. The files in the folder are shared: a few are written once at the
// start, and tests that need more add their own beside them.
class TestCommandLine : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Gives the full path; a bare name passed to a child means the same file, because `Run` makes
    // this folder the child's working directory.
    QString P(const QString& name) const { return tmp.filePath(name); }

    // What a program printed and its exit code; standard error in `errors`.
    int Run(const QString& program, const QStringList& args, QString* output, QString* errors = nullptr,
            bool headless = false)
    {
        QProcess child;
        if (headless) {
            // `QT_QPA_PLATFORM` goes along with the display variables: left set, it could name a
            // platform that needs no display, and the headless rows would test nothing.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                environment.remove(QString::fromLatin1(variable));
            child.setProcessEnvironment(environment);
        }
        child.setWorkingDirectory(tmp.path());
        child.start(program, args);
        // False both when the program could not start and when it is still running after a minute;
        // `output` is then left as it was.
        if (!child.waitForFinished(60000))
            return -1;
        *output = QString::fromUtf8(child.readAllStandardOutput());
        if (errors)
            *errors = QString::fromUtf8(child.readAllStandardError());
        // A crash has no meaningful exit code, so it becomes -1, which no test expects.
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        // The size comes back as `Label7=3000` in the split test.
        WriteBytes(P("film.avi"), Pattern(3000));
        for (const char* name : {"A_2", "A_10", "A_1"})
            WriteBytes(P(name), name);
    }

    void oneFileOpensItsSplit()
    {
        QString output;
        QCOMPARE(Run(CMDLINE_PROBE, {"film.avi"}, &output), 0);
        QCOMPARE(output, QStringLiteral("chooser %1 Edit3=film.avi\n"
                                        "window panel=split Edit3=film.avi Label7=3000 Memo1= Button1=1 N1=1 N2=1\n")
                             .arg(tmp.path()));
    }

    void severalFilesOpenTheirJoinInNaturalOrder()
    {
        QString output;
        // The names come out of order, one of them as a full path, and `--` must not be taken for
        // a file. By text A_10 would sort before A_2; by number the order is 1, 2, 10.
        QCOMPARE(Run(CMDLINE_PROBE, {"A_10", P("A_1"), "--", "A_2"}, &output), 0);
        QCOMPARE(output, QStringLiteral("box plain Ввод имени нового файла!\n"
                                        "save inputs=A_1,A_2,A_10\n"
                                        "window panel=join Edit3= Label7=0 Memo1=A_1,A_2,A_10 Button1=1 N1=1 N2=1\n"));
    }

    // The parts of one file, one of them elsewhere, come in the order of their numbers.
    void partsFromTwoFoldersOpenTheirJoinInNumberOrder()
    {
        QDir().mkpath(P("stick"));
        WriteBytes(P("stick/0_film.avi"), Pattern(100));
        WriteBytes(P("1_film.avi"), Pattern(100, 1));
        WriteBytes(P("2_film.avi"), Pattern(10, 2));
        QString output;
        // Given as 1, 2, 0. Sorting by whole path would also leave `stick/0_film.avi` last, so
        // only the number in the name puts it first.
        QCOMPARE(Run(CMDLINE_PROBE, {"1_film.avi", "2_film.avi", P("stick/0_film.avi")}, &output), 0);
        QCOMPARE(output, QStringLiteral("box plain Ввод имени нового файла!\n"
                                        "save inputs=0_film.avi,1_film.avi,2_film.avi\n"
                                        "window panel=join Edit3= Label7=0 Memo1=0_film.avi,1_film.avi,2_film.avi "
                                        "Button1=1 N1=1 N2=1\n"));
    }

    void aFileThatIsNotThereIsRefused()
    {
        QString output;
        QCOMPARE(Run(CMDLINE_PROBE, {"film.avi", "gone.avi"}, &output), 0);
        // One missing name refuses the whole command line: film.avi exists, yet no panel opens and
        // Button1 stays disabled.
        QCOMPARE(output, QStringLiteral("box error Файл «%1» не найден.\n"
                                        "window panel=none Edit3= Label7=0 Memo1= Button1=0 N1=1 N2=1\n")
                             .arg(NativePath(P("gone.avi"))));
    }

    // A name whose bytes are not UTF-8 would come back from the text type as another name (one
    // with U+FFFD): it is refused, and neither file is touched.
    void aNameThatIsNotUtf8IsRefused()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows gives the command line as text");
#else
        // Kept as bytes throughout, since 0xFF never occurs in UTF-8 and a QString could not carry
        // it.
        const QByteArray raw = QFile::encodeName(tmp.path()) + "/\xff.bin";
        // A real file under the altered name, so that a wrong conversion would find something to
        // open instead of failing by chance.
        const QString mangled = P(QStringLiteral("\uFFFD.bin"));
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "raw", 3), 3);
        ::close(fd);
        WriteBytes(mangled, "the other file");
        QString output;
        // The shell makes the byte; QProcess would hand text over.
        QCOMPARE(Run("/bin/sh", {"-c", "exec \"$0\" \"$(printf '%s/\\377.bin' \"$1\")\"", CMDLINE_PROBE, tmp.path()}, &output),
                 0);
        QCOMPARE(output, QStringLiteral("box error Имя «%1» не передать системе без искажения: в нём есть байты не в "
                                        "кодировке UTF-8. Файл не открыт; переименуйте его.\n"
                                        "window panel=none Edit3= Label7=0 Memo1= Button1=0 N1=1 N2=1\n")
                             .arg(QFile::decodeName(raw)));
        QCOMPARE(ReadBytes(mangled), QByteArray("the other file"));
        const int again = ::open(raw.constData(), O_RDONLY);
        char got[8] = {};
        // The buffer has room for more than 3 bytes, so this count also shows that nothing was
        // appended.
        QCOMPARE(::read(again, got, sizeof got), 3);
        ::close(again);
        QCOMPARE(QByteArray(got), QByteArray("raw"));
        ::unlink(raw.constData());
        QFile::remove(mangled);
#endif
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("headless");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        // The help speaks Russian as the window does, Qt's own lines of it too.
        QTest::newRow("--help") << QStringList{"--help"} << false << 0 << "Использование: ";
        QTest::newRow("--help, the program's own words") << QStringList{"--help"} << false << 0
                                                         << "Тармина разрезает файл на пронумерованные части";
        QTest::newRow("--help, Qt's words for its options") << QStringList{"--help"} << false << 0
                                                            << "Вывод справки по параметрам командной строки.";
        QTest::newRow("--version") << QStringList{"--version"} << false << 0 << "Тармина 1.0.0";
        QTest::newRow("Qt's own options") << QStringList{"-platform", "offscreen", "--version"} << false << 0 << "Тармина 1.0.0";
        // The file exists, but the bad option still decides the outcome.
        QTest::newRow("an unknown option") << QStringList{"--bogus", "film.avi"} << false << 2 << "Неизвестный параметр «bogus».";
        QTest::newRow("-h") << QStringList{"-h"} << false << 0 << "Использование: ";
#ifdef Q_OS_WIN // Windows' own ways to ask for the help, in either case
        for (const char* asked : {"/?", "/h", "/help", "/H", "/Help"})
            QTest::newRow(asked) << QStringList{asked} << false << 0 << "Использование: ";
#endif
#ifndef Q_OS_WIN // where the window needs no display server
        // Without a display the command line is answered as with one, and a start is told why
        // there is no window.
        QTest::newRow("no display, an unknown option") << QStringList{"--bogus"} << true << 2 << "Неизвестный параметр «bogus».";
        QTest::newRow("no display, --version") << QStringList{"--version"} << true << 0 << "Тармина 1.0.0";
        QTest::newRow("no display, a file") << QStringList{"film.avi"} << true << 1 << "нужен графический сеанс";
#endif
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, headless);
        QFETCH(int, code);
        QFETCH(QString, says);
        QString output, errors;
        QCOMPARE(Run(TARMINA_PROGRAM, args, &output, &errors, headless), code);
        // Success is expected on standard output, a refusal on standard error. `contains` lets
        // several rows check different phrases of the same help text, and a failure shows both
        // streams.
        QVERIFY2((code == 0 ? output : errors).contains(says), qPrintable(output + errors));
    }
};

// QProcess needs only a core application here; the windows belong to the children, so this process
// itself needs no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
