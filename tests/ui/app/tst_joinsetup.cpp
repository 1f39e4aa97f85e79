#include "app/mainform.h"
#include "app/selectdir.h"
#include "support/fixture.h"
#include "toolkit/paths.h"
#include "support/modal.h"
#include "support/window.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/dirlist.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QDir>
#include <QAbstractItemModel>
#include <QLocale>
#include <QTreeView>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

namespace {

const QString Reminder = QStringLiteral("Ввод имени нового файла!");

} // namespace

class TestJoinSetup : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString in, dest;
    QTemporaryDir settings;

    // A completed join set-up of `inputs` (in the input directory) into `output`.
    void SetUp(const QStringList& inputs, const QString& output)
    {
        auto reminder = std::make_shared<BoxSeen>();
        ModalScript script({ChooseFiles(in, inputs), AnswerBox(reminder), ChooseFiles(dest, {output})});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(reminder->text, Reminder);
    }

    // "Выполнить", and the end box answered once the job has run; the controls are back after it.
    // What the box said.
    QString RunTheJob()
    {
        auto end = std::make_shared<BoxSeen>();
        // A join of thousands of files on a slow, busy disk: the script answers as long as the
        // test waits, or the box would stay up with nobody to answer it.
        constexpr int JobTimeout = 120000;
        ModalScript run({AnswerBox(end)}, JobTimeout);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(end->seen, JobTimeout); }();
        [&] { QTRY_VERIFY(Form1->Button1->isEnabled()); }();
        return end->text;
    }

private slots:
    void initTestCase()
    {
        // The dialogs' last folder, kept between starts, goes where this test can forget it.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
        CreateMainForm();
    }
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        in = tmp->filePath("a");
        dest = tmp->filePath("out");
        QDir().mkpath(in);
        QDir().mkpath(dest);
        for (const char* name : {"x.bin", "y.bin", "z.bin"})
            WriteBytes(in + '/' + name, QByteArray(name) + "-content");
        // The dialog's typed names rest on replacing a slot of Qt's by its name: where that slot
        // is gone, Qt and the dialog warn, and the test fails.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("disconnect|completion of typed names")));
    }
    void cleanup() { QCOMPARE(StrayWindows(), QStringList()); }

    void threeInputsAndAnOutput()
    {
        Form1->GroupBox2->show(); // the other panel goes
        Form1->ProgressBar1->setValue(100);
        auto reminder = std::make_shared<BoxSeen>();
        ModalScript script({ChooseFiles(in, {"x.bin", "y.bin", "z.bin"}), AnswerBox(reminder),
                            ChooseFiles(dest, {"all.bin"})});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(reminder->text, Reminder);
        QCOMPARE(reminder->icon, QMessageBox::NoIcon);
        QCOMPARE(MemoLines(), (QStringList{"x.bin", "y.bin", "z.bin"}));
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("all.bin"));
        QVERIFY(Form1->GroupBox1->isVisible() && !Form1->GroupBox2->isVisible());
        QVERIFY(Form1->Button1->isEnabled());
        QCOMPARE(Form1->Label3->text(), QStringLiteral("0 %"));
        QCOMPARE(Form1->OpenDialog1->Files,
                 (QStringList{NativePath(in + "/x.bin"), NativePath(in + "/y.bin"), NativePath(in + "/z.bin")}));
        QCOMPARE(Form1->SaveDialog1->Files, QStringList{NativePath(dest + "/all.bin")});

        // "Выполнить" writes the concatenation; the end box shows the path on its own line.
        QCOMPARE(RunTheJob(), QStringLiteral("Новый файл создан!\n%1").arg(NativePath(dest + "/all.bin")));
        QCOMPARE(ReadBytes(dest + "/all.bin"), QByteArray("x.bin-contenty.bin-contentz.bin-content"));
        // The keyboard is back on Выполнить, not on whatever took it while the job ran.
        QTRY_COMPARE(Form1->focusWidget(), static_cast<QWidget*>(Form1->Button1));
    }

    void roundTripThroughTheWindow()
    {
        const QString data = tmp->filePath("data"), parts = tmp->filePath("parts");
        QDir().mkpath(data);
        QDir().mkpath(parts);
        const QByteArray source = Pattern(3 * 1024 * 1024 + 12345);
        WriteBytes(data + "/film.avi", source);

        ModalScript split({ChooseFiles(data, {"film.avi"}), [&](QWidget* modal) {
                               auto* chooser = dynamic_cast<TSelectDir*>(modal);
                               if (!chooser)
                                   return false;
                               chooser->DirectoryListBox1->SetDirectory(parts);
                               QTest::mouseClick(chooser->OKBtn, Qt::LeftButton);
                               return true;
                           }});
        Form1->N2->trigger();
        QVERIFY(split.Done());
        Form1->Edit2->setText("256");
        QTest::mouseClick(Form1->RadioButton2, Qt::LeftButton); // 256 Кбайт: 12 whole parts and a 13th
        auto splitEnd = std::make_shared<BoxSeen>();
        {
            ModalScript run({AnswerBox(splitEnd)});
            QTest::mouseClick(Form1->Button1, Qt::LeftButton);
            QTRY_VERIFY(splitEnd->seen);
            QTRY_VERIFY(Form1->Button1->isEnabled());
        }
        QCOMPARE(QDir(parts).entryList(QDir::Files).size(), 13);

        auto listed = std::make_shared<QStringList>();
        ModalScript join({ChooseAllFiles(parts, listed), AnswerBox(std::make_shared<BoxSeen>()),
                          ChooseFiles(dest, {"film.avi"})});
        Form1->N1->trigger();
        QVERIFY(join.Done());
        QStringList numbered;
        for (int n = 0; n < 13; ++n)
            numbered << QStringLiteral("%1_film.avi").arg(n);
        QCOMPARE(*listed, numbered);
        QCOMPARE(MemoLines(), numbered);

        RunTheJob();
        QCOMPARE(ReadBytes(dest + "/film.avi"), source);
        Form1->Edit2->setText("1");
    }

    // The parts of one file propose its name in the save dialog, in their folder; the user may take
    // it with Enter. Other inputs propose nothing.
    void thePartsOfOneFileProposeItsName_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("proposed");
        QStringList parts;
        for (int n = 0; n < 8; ++n)
            parts << QStringLiteral("%1_Отпуск 2024.mkv").arg(n);
        QTest::newRow("parts") << parts << "Отпуск 2024.mkv";
        QTest::newRow("other files") << QStringList{"x.bin", "y.bin"} << "";
        // Joined anyway, they are not that file.
        QTest::newRow("some of the parts") << QStringList{"3_x.bin", "7_x.bin"} << "";
    }
    void thePartsOfOneFileProposeItsName()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, proposed);
        for (const QString& name : inputs)
            WriteBytes(in + '/' + name, name.toUtf8());
        auto folder = std::make_shared<QString>();
        auto shown = std::make_shared<QString>();
        std::vector<ModalScript::Step> steps{ChooseFiles(in, inputs), AnswerBox(std::make_shared<BoxSeen>()),
                            NoteFolder(folder, [shown](QWidget* modal) {
                                auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                                *shown = name->text();
                                if (name->text().isEmpty())
                                    name->setText(QStringLiteral("all.bin"));
                                QTest::keyClick(name, Qt::Key_Return);
                                return true;
                            })};
        if (QString(QTest::currentDataTag()) == "some of the parts")
            steps.insert(steps.begin() + 1, AnswerBox(std::make_shared<BoxSeen>(), "Да"));
        ModalScript script(std::move(steps));
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(*shown, proposed);
        QCOMPARE(QDir(*folder), QDir(in));
        const QString taken = proposed.isEmpty() ? QStringLiteral("all.bin") : proposed;
        QCOMPARE(Form1->SaveDialog1->Files, QStringList{NativePath(in + '/' + taken)});
        QCOMPARE(Form1->Edit1->text(), taken);
    }

    // Parts that are not the whole set a split made are said in one question before anything is
    // chosen for them: Нет (the default) changes nothing, Да joins them in number order, under no
    // proposed name. `chosen` are the part numbers, `sizes` the sizes of parts 0 to 3 in the folder.
    void anIncompleteSetAsksFirst_data()
    {
        QTest::addColumn<QList<int>>("chosen");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QString>("fault");
        const QList<int> whole{100, 100, 100, 40};
        QTest::newRow("a part missing") << QList<int>{0, 1, 3} << whole << "Не хватает части «2_film.avi».";
        QTest::newRow("the first part missing")
            << QList<int>{1, 2, 3} << whole << "Нет первой части, «0_film.avi»: выбранные начинаются с «1_film.avi».";
        QTest::newRow("a part chosen twice") << QList<int>{0, 1, 1, 2, 3} << whole
                                             << "Часть «1_film.avi» выбрана больше одного раза.";
        QTest::newRow("a part of another split")
            << QList<int>{0, 1, 2, 3} << QList<int>{100, 90, 100, 40}
            << "Часть «1_film.avi» (90 байт) другого размера, чем остальные (100 байт в «0_film.avi»): она не из "
               "этого разрезания.";
        QTest::newRow("the last part larger") << QList<int>{0, 1, 2, 3} << QList<int>{100, 100, 100, 140}
                                              << "Последняя часть «3_film.avi» (140 байт) больше остальных (100 байт "
                                                 "в «0_film.avi»).";
        QTest::newRow("higher parts left out")
            << QList<int>{0, 1} << whole
            << "В каталоге «%1» есть и части с большими номерами, они не выбраны: 2_film.avi … 3_film.avi.";
    }
    void anIncompleteSetAsksFirst()
    {
        QFETCH(QList<int>, chosen);
        QFETCH(QList<int>, sizes);
        QFETCH(QString, fault);
        QStringList paths;
        QByteArray joined;
        for (int n = 0; n < sizes.size(); ++n)
            WriteBytes(QStringLiteral("%1/%2_film.avi").arg(in).arg(n), Pattern(sizes[n], n));
        for (int n : chosen) {
            paths << NativePath(QStringLiteral("%1/%2_film.avi").arg(in).arg(n));
            joined += Pattern(sizes[n], n);
        }
        SetUp({"x.bin"}, "earlier.bin");
        const QString question = QStringLiteral("Выбранные части файла «film.avi» — не весь набор.\n%1\nСклеить всё равно?")
                                     .arg(QString(fault).arg(NativePath(in + '/')));
        // The dialog lists one folder and never one file twice: the files come as a drop brings them,
        // in the order the user dropped them.
        std::reverse(paths.begin(), paths.end());
        auto asked = std::make_shared<BoxSeen>();
        {
            ModalScript script({AnswerBox(asked, "Нет")});
            Form1->OpenFiles(paths);
            QVERIFY(script.Done());
        }
        QCOMPARE(asked->text, question);
        QCOMPARE(asked->icon, QMessageBox::Question);
        QCOMPARE(asked->defaultButton, QStringLiteral("Нет"));
        QCOMPARE(MemoLines(), QStringList{"x.bin"});
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("earlier.bin"));

        auto shown = std::make_shared<std::optional<QString>>();
        ModalScript script({AnswerBox(asked, "Да"), AnswerBox(std::make_shared<BoxSeen>()),
                            NoteProposedName(shown, ChooseFiles(dest, {"anyway.bin"}))});
        Form1->OpenFiles(paths);
        QVERIFY(script.Done());
        QCOMPARE(asked->text, question);
        // Not that file: no name is proposed for it.
        QCOMPARE(**shown, QString());
        QStringList numbered;
        for (int n : chosen)
            numbered << QStringLiteral("%1_film.avi").arg(n);
        QCOMPARE(MemoLines(), numbered);
        RunTheJob();
        QCOMPARE(ReadBytes(dest + "/anyway.bin"), joined);
    }

    // One part chosen alone: the whole set beside it is offered, Да the default, and joined in
    // number order under the file's name; Нет joins the one part, under no proposed name.
    void onePartAloneOffersItsSet_data()
    {
        QTest::addColumn<bool>("takeAll");
        QTest::newRow("Да") << true;
        QTest::newRow("Нет") << false;
    }
    void onePartAloneOffersItsSet()
    {
        QFETCH(bool, takeAll);
        const QByteArray source = Pattern(2500);
        for (int n = 0; n < 3; ++n)
            WriteBytes(QStringLiteral("%1/%2_film.avi").arg(in).arg(n), source.mid(n * 1000, 1000));
        auto offer = std::make_shared<BoxSeen>();
        auto shown = std::make_shared<std::optional<QString>>();
        ModalScript script({ChooseFiles(in, {"1_film.avi"}), AnswerBox(offer, takeAll ? "Да" : "Нет"),
                            AnswerBox(std::make_shared<BoxSeen>()), NoteProposedName(shown, ChooseFiles(dest, {"whole.avi"}))});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(offer->text, QStringLiteral("Выбрана одна часть файла «film.avi»: 1_film.avi. В каталоге «%1» есть "
                                             "3 части этого файла: 0_film.avi … 2_film.avi. Взять все 3 части?")
                                  .arg(NativePath(in + '/')));
        QCOMPARE(offer->defaultButton, QStringLiteral("Да"));
        QCOMPARE(**shown, takeAll ? QStringLiteral("film.avi") : QString());
        QCOMPARE(MemoLines(), takeAll ? (QStringList{"0_film.avi", "1_film.avi", "2_film.avi"}) : QStringList{"1_film.avi"});
        RunTheJob();
        QCOMPARE(ReadBytes(dest + "/whole.avi"), takeAll ? source : source.mid(1000, 1000));
    }

    // A name typed without an ending gets the set's file's, as the proposed name has it; one typed
    // with another ending keeps it.
    void theSaveDialogTakesTheSetsEnding_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("no ending") << "result" << "result.avi";
        QTest::newRow("another ending") << "result.bin" << "result.bin";
    }
    void theSaveDialogTakesTheSetsEnding()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        for (int n = 0; n < 2; ++n)
            WriteBytes(QStringLiteral("%1/%2_film.avi").arg(in).arg(n), "part");
        ModalScript script({ChooseFiles(in, {"0_film.avi", "1_film.avi"}), AnswerBox(std::make_shared<BoxSeen>()),
                            TypeFiles(in, typed)});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(Form1->SaveDialog1->Files, QStringList{NativePath(in + '/' + saved)});
    }

    void cancelledDialogs()
    {
        SetUp({"x.bin"}, "first.bin");
        // The open dialog cancelled: no reminder, nothing else changes.
        {
            auto reminder = std::make_shared<BoxSeen>();
            ModalScript script({Cancel(), AnswerBox(reminder)});
            Form1->N1->trigger(); // a reminder would come, and be answered, before this returns
            QCOMPARE(script.Answered(), 1);
            QVERIFY(!reminder->seen);
        }
        QVERIFY(Form1->OpenDialog1->Files.isEmpty() && Form1->SaveDialog1->Files.isEmpty());
        QCOMPARE(MemoLines(), QStringList{"x.bin"});
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("first.bin"));
        // The save dialog cancelled after the reminder: the previous display stays.
        ModalScript script({ChooseFiles(in, {"y.bin", "z.bin"}), AnswerBox(std::make_shared<BoxSeen>()), Cancel()});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(MemoLines(), QStringList{"x.bin"});
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("first.bin"));
        QCOMPARE(Form1->OpenDialog1->Files.size(), 2);
        QVERIFY(Form1->SaveDialog1->Files.isEmpty());
        QVERIFY(Form1->GroupBox1->isVisible() && Form1->Button1->isEnabled());
    }

    void secondSetUpReplacesTheMemoAndTheMemoIsOnlyADisplay()
    {
        SetUp({"x.bin", "y.bin"}, "one.bin");
        Form1->Memo1->appendPlainText("typed.bin");
        SetUp({"z.bin"}, "two.bin");
        QCOMPARE(MemoLines(), QStringList{"z.bin"});
        Form1->Memo1->setPlainText("x.bin\ny.bin");
        RunTheJob();
        QCOMPARE(ReadBytes(dest + "/two.bin"), QByteArray("z.bin-content"));
    }

    // Both dialogs speak Russian, whatever the session's language, and list names in natural order.
    void dialogsSpeakRussianAndListInNaturalOrder()
    {
        for (const char* name : {"10_x", "2_x", "1_x"})
            WriteBytes(dest + '/' + name, name);
        auto open = std::make_shared<FileDialogSeen>(), save = std::make_shared<FileDialogSeen>();
        {
            ModalScript script({LookAndCancel(dest, open)});
            Form1->N1->trigger();
            QVERIFY(script.Done());
        }
        ModalScript script({ChooseFiles(in, {"x.bin"}), AnswerBox(std::make_shared<BoxSeen>()), LookAndCancel(dest, save)});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        const QStringList natural{"1_x", "2_x", "10_x"};
        QCOMPARE(open->listed, natural);
        QCOMPARE(save->listed, natural);
        QVERIFY2(open->buttons.contains("Открыть") && open->buttons.contains("Отмена"), qPrintable(open->buttons.join(',')));
        QVERIFY2(save->buttons.contains("Сохранить") && save->buttons.contains("Отмена"), qPrintable(save->buttons.join(',')));
    }

    // The keyboard is on Выполнить once the save dialog is answered: the first Enter starts the job.
    void theFirstEnterAfterTheSaveDialogStartsTheJob()
    {
        SetUp({"x.bin", "y.bin"}, "enter.bin");
        QTRY_COMPARE(Form1->focusWidget(), static_cast<QWidget*>(Form1->Button1));
        auto end = std::make_shared<BoxSeen>();
        ModalScript run({AnswerBox(end)});
        PressKey(Form1, Qt::Key_Return);
        QTRY_VERIFY(end->seen);
        QCOMPARE(ReadBytes(dest + "/enter.bin"), QByteArray("x.bin-contenty.bin-content"));
        QTRY_VERIFY(Form1->Button1->isEnabled());
    }

    // Sizes and dates in the dialog's details are Russian too, whatever the system's locale.
    void theDialogsDetailsAreRussian()
    {
        WriteBytes(dest + "/ten.bin", "0123456789");
        QString size, date;
        ModalScript script({[&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            auto* tree = dialog ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
            if (!tree)
                return false;
            dialog->setDirectory(dest);
            QAbstractItemModel* model = tree->model();
            for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row) {
                const QModelIndex name = model->index(row, 0, tree->rootIndex());
                if (name.data().toString() == QLatin1String("ten.bin")) {
                    size = model->index(row, 1, tree->rootIndex()).data().toString();
                    date = model->index(row, 3, tree->rootIndex()).data().toString();
                }
            }
            if (size.isEmpty())
                return false; // not listed yet
            dialog->reject();
            return true;
        }});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        QCOMPARE(size, russian.formattedDataSize(10));
        QCOMPARE(date, russian.toString(QFileInfo(dest + "/ten.bin").lastModified(), QLocale::ShortFormat));
    }

    // Many inputs: every name on a line of its own, in order, the list scrolled to its last line
    // as appending them one by one leaves it.
    void manyInputsFillTheList()
    {
        const QString many = tmp->filePath("many");
        QDir().mkpath(many);
        QStringList names;
        for (int n = 0; n < 40; ++n) {
            names << QStringLiteral("%1_x").arg(n);
            WriteBytes(many + '/' + names.back(), "x");
        }
        auto listed = std::make_shared<QStringList>();
        ModalScript script({ChooseAllFiles(many, listed), AnswerBox(std::make_shared<BoxSeen>()), ChooseFiles(dest, {"all"})});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(*listed, names);
        QCOMPARE(MemoLines(), names);
        QCOMPARE(Form1->Memo1->toPlainText(), names.join('\n'));
        QScrollBar* bar = Form1->Memo1->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->maximum() > 0);
        // The caret is on the last line, in view: a focused list shows that it has the keyboard.
        QVERIFY(Form1->Memo1->viewport()->rect().contains(Form1->Memo1->cursorRect()));
    }

    // Started from a menu or Explorer, the program's working folder is its own: the dialogs open
    // in the documents or home folder, then in the folder the user last chose a file in, the save
    // dialog where the inputs are, and so again after a restart.
    void dialogsOpenWhereTheUserLastChose()
    {
        QVERIFY(QDir(settings.path()).removeRecursively());
        const QString own = QDir::currentPath();
        QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
#ifdef Q_OS_WIN
        const QString first = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
#else
        const QString first = QDir::homePath();
#endif
        auto opened = std::make_shared<QString>();
        {
            ModalScript script({NoteFolder(opened, Cancel())});
            Form1->N1->trigger();
            QVERIFY(script.Done());
        }
        QCOMPARE(QDir(*opened), QDir(first));
        QVERIFY(QDir(*opened) != QDir(QCoreApplication::applicationDirPath()));

        auto saved = std::make_shared<QString>();
        {
            ModalScript script({ChooseFiles(in, {"x.bin"}), AnswerBox(std::make_shared<BoxSeen>()),
                                NoteFolder(saved, ChooseFiles(dest, {"all.bin"}))});
            Form1->N1->trigger();
            QVERIFY(script.Done());
        }
        QCOMPARE(QDir(*saved), QDir(in));

        // A new start reads what the last one kept: the folder of the output just chosen.
        opened->clear();
        {
            ModalScript script({NoteFolder(opened, Cancel())});
            Form1->N2->trigger();
            QVERIFY(script.Done());
        }
        QCOMPARE(QDir(*opened), QDir(dest));
        QVERIFY(QFile::exists(settings.path() + "/Tarmina/tarmina.ini"));

        // A folder that has gone since gives way to the first one again.
        QVERIFY(QDir(dest).removeRecursively());
        opened->clear();
        {
            ModalScript script({NoteFolder(opened, Cancel())});
            Form1->N2->trigger();
            QVERIFY(script.Done());
        }
        QCOMPARE(QDir(*opened), QDir(first));
        QVERIFY(QDir::setCurrent(own));
    }

    // Once the join is set up the keyboard is on "Выполнить", and Enter presses it (the keypad's
    // too), as on Windows; Space as before.
    void enterStartsTheJobAfterTheSetUp_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("markedRepeat");
        QTest::newRow("Enter") << int(Qt::Key_Return) << false;
        QTest::newRow("the keypad's Enter") << int(Qt::Key_Enter) << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << false;
        // Where the release of an Enter went to a window that closed (a dialog accepted with
        // Enter), the next press comes marked as a repeat: it is still the user's first.
        QTest::newRow("Enter marked as a repeat") << int(Qt::Key_Return) << true;
    }
    void enterStartsTheJobAfterTheSetUp()
    {
        QFETCH(int, key);
        QFETCH(bool, markedRepeat);
        SetUp({"x.bin", "y.bin"}, "keys.bin");
        QTRY_COMPARE(Form1->focusWidget(), static_cast<QWidget*>(Form1->Button1));
        auto end = std::make_shared<BoxSeen>();
        ModalScript run({AnswerBox(end)});
        if (markedRepeat) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QStringLiteral("\r"), true);
            QApplication::sendEvent(Form1->Button1, &press);
        } else {
            PressKey(Form1, key);
        }
        QTRY_VERIFY(end->seen);
        QCOMPARE(ReadBytes(dest + "/keys.bin"), QByteArray("x.bin-contenty.bin-content"));
        QTRY_VERIFY(Form1->Button1->isEnabled());
    }

    // Typed key by key into the name field, as a user does, every name counts, in the list's
    // natural order whatever the order typed.
    void typedNamesAreAllTaken_data()
    {
        QTest::addColumn<bool>("fullPaths");
        QTest::addColumn<bool>("pasted");
        QTest::newRow("by name") << false << false;
        QTest::newRow("as full paths") << true << false;
        // Pasted at once, as no key typed last sets the dialog's own choice again.
        QTest::newRow("by name, pasted") << false << true;
    }
    void typedNamesAreAllTaken()
    {
        QFETCH(bool, fullPaths);
        QFETCH(bool, pasted);
        const QString parts = tmp->filePath("parts");
        QDir().mkpath(parts);
        QByteArray joined;
        for (int n : {0, 1, 2, 10}) {
            WriteBytes(QStringLiteral("%1/orig-%2.bin").arg(parts).arg(n), Pattern(1000 + n, n));
            if (n != 1)
                joined += Pattern(1000 + n, n);
        }
        QStringList typed;
        for (const char* name : {"orig-10.bin", "orig-0.bin", "orig-2.bin"})
            typed << QLatin1Char('"') + (fullPaths ? NativePath(parts + '/' + name) : QString::fromLatin1(name)) +
                         QLatin1Char('"');
        ModalScript script({pasted ? PasteFiles(parts, typed.join(' ')) : TypeFiles(parts, typed.join(' ')),
                            AnswerBox(std::make_shared<BoxSeen>()), ChooseFiles(dest, {"orig.bin"})});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(MemoLines(), (QStringList{"orig-0.bin", "orig-2.bin", "orig-10.bin"}));

        RunTheJob();
        QCOMPARE(ReadBytes(dest + "/orig.bin"), joined);
    }

    // A name taken from the completer's proposals is the one the dialog returns, not the file marked
    // by a click before it was typed.
    void aNameCompletedInTheFieldIsTheOneTaken()
    {
        const QString parts = tmp->filePath("parts");
        QDir().mkpath(parts);
        for (int n : {0, 1, 2, 10})
            WriteBytes(QStringLiteral("%1/orig-%2.bin").arg(parts).arg(n), Pattern(1000 + n, n));
        ModalScript script({CompleteName(parts, "orig-2"), AnswerBox(std::make_shared<BoxSeen>()),
                            ChooseFiles(dest, {"orig.bin"})});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(MemoLines(), QStringList{"orig-2.bin"});
    }

    // A typed name that is not there, beside one that is: Qt says which, the dialog stays open,
    // and the file that is there is not taken on its own.
    void aTypedNameThatIsNotThereIsSaidAndNothingIsTaken()
    {
        const QString parts = tmp->filePath("parts");
        QDir().mkpath(parts);
        WriteBytes(parts + "/0_orig.bin", "zero");
        auto notFound = std::make_shared<BoxSeen>();
        // The box answered, the dialog under it is cancelled (a script does not come back to a
        // window it answered). Where the dialog took the file that is there instead, the box is
        // the reminder, and the save dialog that follows is cancelled.
        ModalScript script({TypeFiles(parts, "\"0_orig.bin\" \"9_orig.bin\""),
                            [answer = AnswerBox(notFound)](QWidget* box) {
                                if (!answer(box))
                                    return false;
                                if (qobject_cast<QFileDialog*>(box->parentWidget()))
                                    QMetaObject::invokeMethod(box->parentWidget(), "reject", Qt::QueuedConnection);
                                return true;
                            },
                            Cancel()});
        const QStringList shown = MemoLines();
        Form1->N1->trigger();
        QCOMPARE(script.Answered(), 2);
        QVERIFY2(notFound->text.contains("9_orig.bin") && !notFound->text.contains("0_orig.bin"), qPrintable(notFound->text));
        QVERIFY(Form1->OpenDialog1->Files.isEmpty());
        QCOMPARE(MemoLines(), shown);
    }

    // However many files the user marks with Ctrl+A or pastes into the name field, every one of
    // them is joined, in number order: the field, which a few thousand names used to overflow, is
    // no stand-in for the marks, nor where names hold quotes, which the field's own reading takes
    // for the marks between names.
    void everyChosenFileIsJoined_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("pasted");
#ifdef Q_OS_WIN
        QTest::newRow("3 000 marked with Ctrl+A") << 3000 << "%1_x.bin" << false;
        QTest::newRow("3 000 pasted") << 3000 << "%1_x.bin" << true;
#else
        QTest::newRow("20 000 marked with Ctrl+A") << 20000 << "%1_x.bin" << false;
        QTest::newRow("5 000 pasted") << 5000 << "%1_x.bin" << true;
        // Windows allows no quote in a name.
        QTest::newRow("names with quotes marked with Ctrl+A") << 3 << "%1_film \"final\".avi" << false;
        QTest::newRow("a name with quotes marked with Ctrl+A") << 1 << "%1_film \"final\".avi" << false;
#endif
    }
    void everyChosenFileIsJoined()
    {
        QFETCH(int, count);
        QFETCH(QString, name);
        QFETCH(bool, pasted);
        const QString parts = tmp->filePath("parts");
        QDir().mkpath(parts);
        QByteArray joined;
        QStringList names, quoted;
        for (int n = 0; n < count; ++n) {
            names << name.arg(n);
            quoted << QLatin1Char('"') + names.back() + QLatin1Char('"');
            // A whole set: every part one size, each its own bytes.
            const QByteArray bytes = Pattern(5, n);
            WriteBytes(parts + '/' + names.back(), bytes);
            joined += bytes;
        }
        auto listed = std::make_shared<QStringList>();
        ModalScript script({pasted ? PasteFiles(parts, quoted.join(' ')) : ChooseAllFiles(parts, listed),
                            AnswerBox(std::make_shared<BoxSeen>()), ChooseFiles(dest, {"all.bin"})},
                           count > 1000 ? 120000 : 20000);
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(Form1->OpenDialog1->Files.size(), count);
        QCOMPARE(MemoLines(), names);
        RunTheJob();
        QCOMPARE(ReadBytes(dest + "/all.bin"), joined);
    }

    // An input typed into the dialog that is no file is refused by name before the reminder;
    // nothing waits on it.
    void anInputThatIsNoFileIsRefused_data()
    {
        NotAFileSourceRows(false);
    }
    void anInputThatIsNoFileIsRefused()
    {
        QFETCH(QString, kind);
        const NotAFile thing(kind, in + "/pipe");
        if (!thing.Failure().isEmpty())
            QSKIP(qPrintable(thing.Failure()));
        auto error = std::make_shared<BoxSeen>();
        const QString typed = kind.startsWith('/') ? thing.Path() : QStringLiteral("pipe");
        const QStringList memo = MemoLines();
        const bool shown = Form1->GroupBox1->isVisible(), ready = Form1->Button1->isEnabled();
        ModalScript script({ChooseFiles(in, {"x.bin", typed}), AnswerBox(error)});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(error->icon, QMessageBox::Critical);
        QCOMPARE(error->text, NotARegularFile(NativePath(thing.Path())) + QStringLiteral(" Выберите обычный файл."));
        QCOMPARE(MemoLines(), memo);
        QCOMPARE(Form1->GroupBox1->isVisible(), shown);
        QCOMPARE(Form1->Button1->isEnabled(), ready);
        QVERIFY(thing.KeptItsBytes());
    }

    void existingOutputBringsTheOverwriteQuestion()
    {
        WriteBytes(dest + "/old.bin", "old");
        auto question = std::make_shared<BoxSeen>();
        ModalScript script({ChooseFiles(in, {"x.bin"}), AnswerBox(std::make_shared<BoxSeen>()),
                            ChooseFiles(dest, {"old.bin"}), AnswerBox(question, "Да")});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QVERIFY(question->seen);
        QVERIFY2(question->text.contains("old.bin"), qPrintable(question->text));
        QVERIFY2(question->text.contains("уже существует"), qPrintable(question->text)); // Qt's words, in Russian
        QCOMPARE(question->buttons, (QStringList{"Да", "Нет"}));
        QCOMPARE(Form1->SaveDialog1->Files, QStringList{NativePath(dest + "/old.bin")});
        QCOMPARE(ReadBytes(dest + "/old.bin"), QByteArray("old")); // the set-up writes nothing
    }

    // A pipe chosen as the new file is refused by the set-up, looked at and never opened: after
    // the dialog's own question, the error box, and the join is not set up.
    void anOutputThatIsNoFileIsRefused()
    {
        const NotAFile thing("fifo with a peer", dest + "/pipe");
        if (!thing.Failure().isEmpty())
            QSKIP(qPrintable(thing.Failure()));
        auto error = std::make_shared<BoxSeen>();
        ModalScript script({ChooseFiles(in, {"x.bin"}), AnswerBox(std::make_shared<BoxSeen>()), ChooseFiles(dest, {"pipe"}),
                            AnswerBox(std::make_shared<BoxSeen>(), "Да"), AnswerBox(error)});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(error->icon, QMessageBox::Critical);
        QCOMPARE(error->text, NotARegularFile(NativePath(thing.Path())) +
                                  QStringLiteral(" Выберите для нового файла другое имя: файлы не изменены."));
        QCOMPARE(Form1->SaveDialog1->Files, QStringList());
        QVERIFY(thing.KeptItsBytes());
    }

    // The save dialog asks whether to replace what is there; a link that another user put in a
    // shared directory is refused even after "Да", and the file it leads to stays.
    void aPlantedLinkAsTheOutputIsRefused()
    {
        SetUp({"z.bin"}, "before.bin");
        WriteBytes(tmp->filePath("mine.bin"), "the user's own file");
        const QString refused = PlantForeignLink(tmp->filePath("mine.bin"), dest + "/out.bin");
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        auto refusal = std::make_shared<BoxSeen>();
        ModalScript script({ChooseFiles(in, {"x.bin"}), AnswerBox(std::make_shared<BoxSeen>()),
                            ChooseFiles(dest, {"out.bin"}), AnswerBox(std::make_shared<BoxSeen>(), "Да"),
                            AnswerBox(refusal)});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(refusal->icon, QMessageBox::Critical);
        QVERIFY2(refusal->text.startsWith(QStringLiteral("Новый файл «%1» ведёт по символической ссылке другого пользователя")
                                              .arg(dest + "/out.bin")),
                 qPrintable(refusal->text));
        QVERIFY(Form1->SaveDialog1->Files.isEmpty());
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("before.bin"));
        QCOMPARE(ReadBytes(tmp->filePath("mine.bin")), QByteArray("the user's own file"));
    }

    void anInputAsTheOutputIsRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("the same file") << "";
        QTest::newRow("a symbolic link") << "symbolic";
        QTest::newRow("a hard link") << "hard";
    }
    void anInputAsTheOutputIsRefused()
    {
        QFETCH(QString, link);
        SetUp({"z.bin"}, "before.bin");
        QString outDir = in, name = "y.bin";
        if (!link.isEmpty()) {
            outDir = dest;
            name = "link.bin";
            if (link == "symbolic" && !SymbolicLinksWork())
                QSKIP("this system makes no symbolic links");
            QVERIFY(MakeLink(in + "/y.bin", dest + "/link.bin", link == "symbolic"));
        }
        auto refusal = std::make_shared<BoxSeen>();
        ModalScript script({ChooseFiles(in, {"x.bin", "y.bin"}), AnswerBox(std::make_shared<BoxSeen>()),
                            ChooseFiles(outDir, {name}), AnswerBox(std::make_shared<BoxSeen>(), "Да"),
                            AnswerBox(refusal)});
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QCOMPARE(refusal->icon, QMessageBox::Critical);
        QVERIFY2(refusal->text.startsWith(QStringLiteral("Новый файл «%1» — это один из входных файлов").arg(NativePath(outDir + '/' + name))),
                 qPrintable(refusal->text));
        QVERIFY(Form1->SaveDialog1->Files.isEmpty());
        QCOMPARE(MemoLines(), QStringList{"z.bin"});
        QCOMPARE(Form1->Edit1->text(), QStringLiteral("before.bin"));
        QCOMPARE(ReadBytes(in + "/y.bin"), QByteArray("y.bin-content"));
    }

    // On a stick that ignores case, mounted through FUSE (exfat-fuse), "DATA.BIN" is the input
    // "Data.bin" under another inode number: refused all the same once the user has said "Да".
    void anInputByAnotherCaseOnAVolumeThatIgnoresCaseIsRefused()
    {
        const QString stick = tmp->filePath("stick");
        QDir().mkpath(stick);
        const TestVolume volume(stick, FoldsCase);
        if (!volume.Failure().isEmpty())
            QSKIP(qPrintable(volume.Failure()));
        WriteBytes(stick + "/b.bin", "b");
        WriteBytes(stick + "/Data.bin", "the input");
        auto refusal = std::make_shared<BoxSeen>();
        // Five dialogs over a FUSE volume: under wine, with the whole suite beside it, they took
        // more than the usual 20 s once.
        ModalScript script({ChooseFiles(stick, {"b.bin", "Data.bin"}), AnswerBox(std::make_shared<BoxSeen>()),
                            ChooseFiles(stick, {"DATA.BIN"}), AnswerBox(std::make_shared<BoxSeen>(), "Да"),
                            AnswerBox(refusal)},
                           60000);
        Form1->N1->trigger();
        QVERIFY(script.Done());
        QVERIFY2(refusal->text.startsWith(
                     QStringLiteral("Новый файл «%1» — это один из входных файлов").arg(NativePath(stick + "/DATA.BIN"))),
                 qPrintable(refusal->text));
        QVERIFY(Form1->SaveDialog1->Files.isEmpty());
        QCOMPARE(ReadBytes(stick + "/Data.bin"), QByteArray("the input"));
    }
};

QTEST_MAIN(TestJoinSetup)
#include "tst_joinsetup.moc"
