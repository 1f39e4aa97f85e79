// The program started with files on its command line, as a file manager or a terminal does.
#include "support/fixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    QString P(const QString& name) const { return tmp.filePath(name); }

    // What a program printed and its exit code; standard error in `errors`.
    int Run(const QString& program, const QStringList& args, QString* output, QString* errors = nullptr)
    {
        QProcess child;
        child.setWorkingDirectory(tmp.path());
        child.start(program, args);
        if (!child.waitForFinished(60000))
            return -1;
        *output = QString::fromUtf8(child.readAllStandardOutput());
        if (errors)
            *errors = QString::fromUtf8(child.readAllStandardError());
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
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
        QCOMPARE(Run(CMDLINE_PROBE, {"A_10", P("A_1"), "--", "A_2"}, &output), 0);
        QCOMPARE(output, QStringLiteral("box plain Ввод имени нового файла!\n"
                                        "save inputs=A_1,A_2,A_10\n"
                                        "window panel=join Edit3= Label7=0 Memo1=A_1,A_2,A_10 Button1=1 N1=1 N2=1\n"));
    }

    void aFileThatIsNotThereIsRefused()
    {
        QString output;
        QCOMPARE(Run(CMDLINE_PROBE, {"film.avi", "gone.avi"}, &output), 0);
        QCOMPARE(output, QStringLiteral("box error Файл «%1» не найден.\n"
                                        "window panel=none Edit3= Label7=0 Memo1= Button1=0 N1=1 N2=1\n")
                             .arg(NativePath(P("gone.avi"))));
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "Usage: ";
        QTest::newRow("--help in Russian too") << QStringList{"--help"} << 0 << "Тармина: cuts a file into numbered parts";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "tarmina 1.0.0";
        QTest::newRow("Qt's own options") << QStringList{"-platform", "offscreen", "--version"} << 0 << "tarmina 1.0.0";
        QTest::newRow("an unknown option") << QStringList{"--bogus", "film.avi"} << 2 << "Unknown option 'bogus'.";
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, says);
        QString output, errors;
        QCOMPARE(Run(TARMINA_PROGRAM, args, &output, &errors), code);
        QVERIFY2((code == 0 ? output : errors).contains(says), qPrintable(output + errors));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
