/*
 * Drives the set-up of a split, and in several tests the split itself, through the real main
 * window, answering the modal dialogs as a user would. A test hands ModalScript one handler per
 * expected dialog, in the order they open, and must do so before it triggers N2 or clicks Button1,
 * because the trigger returns after the dialogs have closed. The results are then read from the
 * window's controls, from TargetDir and from the files on disk. Form1, SelectDir and TargetDir
 * outlive the single test, so what one test leaves in them is the next one's starting state, while
 * the files are made anew each time. The end of a split comes later than the click that starts it,
 * hence the QTRY waits.
 */
#include "app/mainform.h"
#include "app/selectdir.h"
#include "app/splitsetup.h"
#include "support/fixture.h"
#include "toolkit/paths.h"
#include "support/modal.h"
#include "support/window.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/dirlist.h"
#include "toolkit/exceptions.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QApplication>
#include <QTest>

#include <optional>


namespace {

// Compares the whole displayed text and takes the topmost match. The list holds the ancestors of
// the current directory above its children, so a child that shares an ancestor's name would lose
// to that ancestor.
QListWidgetItem* ItemNamed(TDirectoryListBox* list, const QString& text)
{
    // Returns null when no row has the text, so callers name directories that init() or the system
    // is known to have put in the list.
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return list->item(i);
    return nullptr;
}

// Sends the click to the viewport, since item views take their mouse events there and
// visualItemRect() answers in viewport coordinates. A row scrolled out of sight would give a point
// outside the viewport. A single click highlights a directory, a double click opens it.
void ClickItem(TDirectoryListBox* list, QListWidgetItem* item, bool twice = false)
{
    const QPoint at = list->visualItemRect(item).center();
    if (twice)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    else
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

// The root of the drive a path is on, as the list shows it: "/", or "C:/" on Windows.
QString DriveRootOf(const QString& path)
{
    // Keeps everything up to and including the first slash: "/tmp/x" has it at 0 and gives "/",
    // "C:/Users" has it at 2 and gives "C:/". The path must use forward slashes; without one, -1 +
    // 1 = 0 and the result is empty.
    return path.left(path.indexOf(QLatin1Char('/')) + 1);
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, but
// initTestCase() once. A test that changes a field the set-up does not reset, such as the part
// size in Edit2, therefore hands that value on to the tests after it.
class TestSplitSetup : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    // Paths with forward slashes, valid for the current test: `out` and `film` both lie in `data`,
    // so a chooser that opens in the film's folder shows "out" as a child. Compare them with what
    // the program shows through NativePath().
    QString data, out, film;

    // The split set up through the window: the film chosen in the open dialog, `out` in the chooser.
    bool FilmSetUpIntoOut()
    {
        // Two dialogs are expected, first the open dialog and then the chooser. The handler opens
        // `out` in the list directly instead of clicking its way there, so the tests built on this
        // helper do not depend on the mouse handling of the list.
        ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), [this](TSelectDir* c) {
                                c->DirectoryListBox1->SetDirectory(out);
                                PressOK(c);
                            })});
        Form1->N2->trigger();
        // The caller has to check this result: false means that the script did not run to its end,
        // and the window may not be set up.
        return script.Done();
    }

private slots:
    void initTestCase() { CreateMainForm(); }
    void init()
    {
        // The new directory is created before the assignment destroys the old QTemporaryDir, which
        // removes its folder with all the parts that the previous test wrote.
        tmp = std::make_unique<QTemporaryDir>();
        data = tmp->filePath("data");
        out = data + "/out";
        film = data + "/film.avi";
        // Creates `data` on the way, as mkpath() makes the missing parents too; the film is
        // written into it next.
        QDir().mkpath(out);
        // The size behind the numbers below: 10000 bytes show as 10000, 9,8 and 0,01 in the three
        // units.
        WriteBytes(film, Pattern(10000));
    }
    // A dialog that a test left open fails that very test here, instead of disturbing the next
    // one.
    void cleanup() { QCOMPARE(StrayWindows(), QStringList()); }

    // The whole way once by mouse: set-up, the three units, the split and its closing message.
    void typicalSplit()
    {
        // A full bar, as an earlier job would leave it; without it the check for 0 below could
        // pass although the set-up never reset the bar.
        Form1->ProgressBar1->setValue(100);
        auto chooser = std::make_shared<ChooserSeen>();
        {
            ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(chooser, [](TSelectDir* d) {
                                    // One click highlights "out" without opening it. OK takes the
                                    // highlighted directory, not the opened one, so TargetDir must
                                    // end in out although the list still stands in `data`.
                                    ClickItem(d->DirectoryListBox1, ItemNamed(d->DirectoryListBox1, "out"));
                                    PressOK(d);
                                })});
            Form1->N2->trigger();
            QVERIFY(script.Done());
        }
        // What the chooser showed as it opened: the film's own folder is both the current
        // directory and the highlighted row. The first is compared with forward slashes, the
        // second in the platform's own form.
        QCOMPARE(chooser->directory, data);
        QCOMPARE(chooser->highlighted, NativePath(data));
        // TargetDir is kept in native form with a separator at its end.
        QCOMPARE(TargetDir, NativePath(out + "/"));
        QCOMPARE(Form1->Edit3->text(), QStringLiteral("film.avi"));
        QCOMPARE(Form1->Label7->text(), QStringLiteral("10000"));
        QVERIFY(Form1->Label7->width() > 7); // grew with its text
        QVERIFY(Form1->RadioButton1->isChecked());
        QVERIFY(Form1->GroupBox2->isVisible() && !Form1->GroupBox1->isVisible());
        QVERIFY(Form1->Button1->isEnabled());
        QCOMPARE(Form1->Label3->text(), QStringLiteral("0 %"));
        QCOMPARE(Form1->ProgressBar1->value(), 0);

        QTest::mouseClick(Form1->RadioButton2, Qt::LeftButton);
        // 10000 / 1024 = 9.77, shown with one decimal and a comma. In the next unit 10000 /
        // 1048576 = 0.0095, which becomes 0,01 with two decimals.
        QCOMPARE(Form1->Label7->text(), QStringLiteral("9,8"));
        QTest::mouseClick(Form1->RadioButton3, Qt::LeftButton);
        QCOMPARE(Form1->Label7->text(), QStringLiteral("0,01"));
        // Back to bytes before the split: the ticked unit also scales the part size, and 4000 is
        // meant in bytes.
        QTest::mouseClick(Form1->RadioButton1, Qt::LeftButton);

        // 10000 bytes in parts of 4000 make 4000 + 4000 + 2000, hence three files, numbered from
        // 0.
        Form1->Edit2->setText("4000");
        auto end = std::make_shared<BoxSeen>();
        ModalScript script({AnswerBox(end)});
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY(end->seen);
        QCOMPARE(end->text, QStringLiteral("Файл разрезан!\nЧасти файла в каталоге: %1").arg(NativePath(out + '/')));
        QCOMPARE(QDir(out).entryList(QDir::Files), (QStringList{"0_film.avi", "1_film.avi", "2_film.avi"}));
        // The button comes back after the closing box has been answered. Waiting for it keeps the
        // next test from starting while this job is still finishing.
        QTRY_VERIFY(Form1->Button1->isEnabled());
    }

    // Each row is one way to leave the chooser, with the directory it must yield. Two targets are
    // codes rather than paths under the temporary directory: "/" stands for the root of the drive,
    // "tmp" for `data` itself.
    void chooserWays_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("target");
        QTest::newRow("nothing clicked") << "ok" << "data/";
        QTest::newRow("root highlighted") << "root" << "/";
        QTest::newRow("close box") << "close" << "data/";
        QTest::newRow("Enter") << "enter" << "data/";
        QTest::newRow("escape, then OK") << "escape" << "data/";
        QTest::newRow("double click opens, one click on its parent") << "open" << "tmp";
        // By keyboard: Tab to the list, an arrow to a directory, Right opens it, Backspace goes
        // back up, Enter takes what is highlighted.
        QTest::newRow("Right opens, Enter takes it") << "keys" << "data/out/";
        QTest::newRow("Right opens, Backspace goes back up") << "keys back" << "data/";
    }
    // The handler branches on `way`. Branches that close the chooser themselves return at once;
    // the others fall through to OK at its end.
    void chooserWays()
    {
        QFETCH(QString, way);
        QFETCH(QString, target);
        // Shared with the handler, which captures by value, so that the result can be read after
        // the dialog is gone. It stays false if the handler never gets as far as setting it.
        auto stillOpen = std::make_shared<bool>(false);
        ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), [=](TSelectDir* d) {
                                auto* list = d->DirectoryListBox1;
                                if (way == "root") {
                                    // The first row is the root of the drive, followed by the
                                    // directories that lead down to the current one.
                                    ClickItem(list, list->item(0));
                                } else if (way == "close") {
                                    // Closing by the window's close box counts as accepting: the
                                    // row expects data/ as the target, just as OK would give.
                                    d->close();
                                    return;
                                } else if (way == "enter") {
                                    QTest::keyClick(d, Qt::Key_Return);
                                    return;
                                } else if (way == "escape") {
                                    // Escape must not close the chooser. The flag records that it
                                    // is still visible, and the OK below then ends it.
                                    QTest::keyClick(d, Qt::Key_Escape);
                                    *stillOpen = d->isVisible();
                                } else if (way == "open") {
                                    // The double click opens out, so the list now shows data as an
                                    // ancestor row. The single click on that row highlights it
                                    // without going back up, and OK takes data, not out.
                                    ClickItem(list, ItemNamed(list, "out"), true);
                                    ClickItem(list, ItemNamed(list, "data"));
                                } else if (way.startsWith("keys")) {
                                    // At most three Tabs: should the list never get the keyboard,
                                    // the loop still ends and the flag reports it.
                                    for (int tabs = 0; tabs < 3 && QApplication::focusWidget() != list; ++tabs)
                                        PressKey(d, Qt::Key_Tab);
                                    *stillOpen = QApplication::focusWidget() == list;
                                    // The highlight starts on data, whose one child here is out,
                                    // so one Down reaches out and Right opens it. With "keys back"
                                    // Backspace returns to data, and Return then takes data.
                                    PressKey(d, Qt::Key_Down);
                                    PressKey(d, Qt::Key_Right);
                                    if (way == "keys back")
                                        PressKey(d, Qt::Key_Backspace);
                                    PressKey(d, Qt::Key_Return);
                                    return;
                                }
                                // Pressing OK is for the ways that left the chooser open, such as
                                // "ok", "root", "escape" and "open".
                                if (d->isVisible())
                                    PressOK(d);
                            })});
        Form1->N2->trigger();
        QVERIFY(script.Done());
        if (way == "escape" || way.startsWith("keys"))
            QVERIFY(*stillOpen); // still open after Escape; the keyboard was where it went
        // Turns the target codes into a path: "/" becomes the root of the drive that `data` is on,
        // "tmp" becomes data/, anything else is taken below the temporary directory.
        const QString expected = target == "/" ? DriveRootOf(data) : target == "tmp" ? data + "/" : tmp->filePath(target);
        // TargetDir alone could not tell a directory that was opened from one merely highlighted.
        // The list's own directory shows that Right and Backspace really moved it.
        if (way.startsWith("keys") && target != "/")
            QCOMPARE(SelectDir->DirectoryListBox1->Directory() + '/', expected);
        QCOMPARE(TargetDir, NativePath(expected));
        QVERIFY(!SelectDir->isVisible());
    }

    // Tab goes on from the list to the drive selector, whose arrows choose a drive: the list
    // opens its root.
    void theDrivesByKeyboard()
    {
        // Stays empty when the selector has a single drive. That is noted here and acted on after
        // the dialog, because QSKIP inside the handler would leave the handler, not the test.
        QString chosen;
        bool reached = false;
        ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), [&](TSelectDir* d) {
                                auto* drives = d->DriveComboBox1;
                                for (int tabs = 0; tabs < 3 && QApplication::focusWidget() != drives; ++tabs)
                                    PressKey(d, Qt::Key_Tab);
                                reached = QApplication::focusWidget() == drives;
                                if (drives->count() > 1) {
                                    // Down from the first entry, Up from any other: with at least
                                    // two entries this lands on a different drive without running
                                    // off either end.
                                    PressKey(d, drives->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up);
                                    // The item's data is the root of the volume; its text may
                                    // carry a label as well.
                                    chosen = drives->currentData().toString();
                                }
                                PressOK(d);
                            })});
        Form1->N2->trigger();
        QVERIFY(script.Done());
        QVERIFY(reached);
        if (chosen.isEmpty())
            QSKIP("one volume here: no other drive to choose");
        // "/" and "C:/" already end in a slash, a mount point such as "/media/stick" does not, so
        // one is added where it is lacking.
        QCOMPARE(TargetDir, NativePath(chosen.endsWith('/') ? chosen : chosen + '/'));
    }

    // After the chooser the keyboard is at the part size, its text taken: typed at once, it is
    // the part size.
    void thePartSizeTakesTheKeysAfterTheSetUp()
    {
        ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), PressOK)});
        Form1->N2->trigger();
        QVERIFY(script.Done());
        // The focus returns once the main window is active again, which may take a few events
        // after the trigger has returned.
        QTRY_COMPARE(QApplication::focusWidget(), Form1->Edit2);
        // The keys replace the old text because it is selected. If it were not, the digits would
        // be added to what stood there before.
        TypeKeys(Form1, "4000");
        QCOMPARE(Form1->Edit2->text(), QStringLiteral("4000"));
        // Edit2 keeps its text through later set-ups, so the tests that type into it here put back
        // "1".
        Form1->Edit2->setText("1");
    }

    // By keyboard alone, twice: the part size typed, Tab to the units, the arrows to a unit,
    // Shift+Tab back to the size and Enter. The second set-up ticks "байт" again and the keyboard
    // meets the units there, so the arrows tick "Мбайт": parts of a mebibyte, not of a byte.
    void twoSplitsInARowByKeyboard()
    {
        // Three mebibytes and 5 bytes: in parts of one mebibyte that is three full parts and a
        // last one of 5 bytes.
        WriteBytes(film, Pattern(3 * 1024 * 1024 + 5));
        const QList<qint64> mebibytes{1 << 20, 1 << 20, 1 << 20, 5};
        // Both rounds ask for the same part size in different units: 1024 with one Down to the
        // second unit, then 1 with two Downs to the third. The expected sizes are therefore the
        // same for both.
        for (const auto& [size, downs] : {std::pair<const char*, int>{"1024", 1}, {"1", 2}}) {
            ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), PressOK)});
            Form1->N2->trigger();
            QVERIFY(script.Done());
            QTRY_COMPARE(QApplication::focusWidget(), Form1->Edit2);
            TypeKeys(Form1, size);
            PressKey(Form1, Qt::Key_Tab);
            // Tab enters the group of units at its ticked button. After a set-up that is bytes,
            // the place from which the Downs are counted.
            QCOMPARE(QApplication::focusWidget(), Form1->RadioButton1); // the ticked one
            for (int n = 0; n < downs; ++n)
                PressKey(Form1, Qt::Key_Down);
            // Each Down moves the focus and the tick together; the next check makes sure that the
            // tick did follow.
            QCOMPARE(QApplication::focusWidget(), downs == 1 ? Form1->RadioButton2 : Form1->RadioButton3);
            QVERIFY(static_cast<QRadioButton*>(QApplication::focusWidget())->isChecked());
            QTest::keyClick(Form1->windowHandle(), Qt::Key_Tab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), Form1->Edit2);
            // Нет, should a flood be asked about; the second split is asked whether the first one's
            // parts are replaced.
            auto end = std::make_shared<BoxSeen>(), replace = std::make_shared<BoxSeen>();
            // Tells the rounds apart by what is on disk. init() gave an empty folder, so the first
            // round finds no part, and the second finds those of the first because both write to
            // `data`.
            const bool second = QFileInfo::exists(data + "/0_film.avi");
            // Optional because the number of steps depends on the round, while the script has to
            // live until the end of the round, beyond the branch that builds it.
            std::optional<ModalScript> run;
            // The question about replacing comes before the split and the closing box after it, so
            // the steps stand in that order. If the last unit were wrongly taken as bytes, 3145733
            // parts would raise the flood question; Нет would then stop it, and the text check
            // below would fail.
            if (second)
                run.emplace(std::vector<ModalScript::Step>{AnswerBox(replace, "Да"), AnswerBox(end, "Нет")});
            else
                run.emplace(std::vector<ModalScript::Step>{AnswerBox(end, "Нет")});
            PressKey(Form1, Qt::Key_Return);
            QTRY_VERIFY(end->seen);
            if (second)
                QCOMPARE(replace->text, QStringLiteral("В каталоге уже есть 4 файла с именами частей: 0_film.avi … "
                                                       "3_film.avi. Заменить их?"));
            QCOMPARE(end->text, QStringLiteral("Файл разрезан!\nЧасти файла в каталоге: %1").arg(NativePath(data + '/')));
            // The next round triggers N2, so the job of this one has to be over first.
            QTRY_VERIFY(Form1->Button1->isEnabled());
            QList<qint64> sizes;
            // Read by name, in the order of the numbers. QFileInfo gives size 0 for a file that
            // does not exist, so a missing part shows up as a wrong size.
            for (int n = 0; n < 4; ++n)
                sizes << QFileInfo(QStringLiteral("%1/%2_film.avi").arg(data).arg(n)).size();
            QCOMPARE(sizes, mebibytes);
            // The four names above would not reveal a fifth part. The source itself does not match
            // the pattern, as its name has no underscore before "film".
            QCOMPARE(QDir(data).entryList({"*_film.avi"}, QDir::Files).size(), 4);
        }
    }

    // What follows a split is the join of its parts: the next dialog opens in their folder.
    void theJoinAfterASplitOpensWhereThePartsAre()
    {
        QVERIFY(FilmSetUpIntoOut());
        Form1->Edit2->setText("4000");
        auto end = std::make_shared<BoxSeen>();
        ModalScript run({AnswerBox(end)});
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY(end->seen);
        // N1 is enabled again after the closing box has been answered; its dialog can be asked for
        // from then on.
        QTRY_VERIFY(Form1->N1->isEnabled());
        auto opened = std::make_shared<QString>();
        // Notes the folder that the dialog opened in and then cancels, so no join is started.
        ModalScript look({NoteFolder(opened, Cancel())});
        Form1->N1->trigger();
        QVERIFY(look.Done());
        // Compared as QDir, so that a different spelling of the same folder, such as a slash at
        // the end, does not matter.
        QCOMPARE(QDir(*opened), QDir(out));
    }

    // A split of more than 10 000 parts asks first, in words whose case follows the numerals; Нет
    // leaves the window as it was, nothing written.
    void aFloodOfPartsIsAskedAboutFirst_data()
    {
        // Every size is an exact multiple of the part size, so the quotient is the number in the
        // question: 20004 / 2 = 10002, 50025 / 5 = 10005. All of them lie just above 10000. The
        // thousands are set apart by a no-break space, which the expected texts must contain too.
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("partSize");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("question");
        QTest::newRow("one part of one byte each")
            << 10001 << "1" << "RadioButton1" << "Будет создана 10\u00A0001 часть по 1 байту. Продолжить?";
        QTest::newRow("few parts of two bytes each")
            << 20004 << "2" << "RadioButton1" << "Будут созданы 10\u00A0002 части по 2 байта. Продолжить?";
        QTest::newRow("many parts of five bytes each")
            << 50025 << "5" << "RadioButton1" << "Будет создано 10\u00A0005 частей по 5 байт. Продолжить?";
        // Numbers ending in 11 or 12 take the plural for many although their last digit is 1 or 2:
        // 10011 частей, 12 байт. A rule that looked at the last digit alone would fail here.
        QTest::newRow("eleven, twelve: many") << 10011 * 12 << "12" << "RadioButton1"
                                              << "Будет создано 10\u00A0011 частей по 12 байт. Продолжить?";
        // "$10" is hexadecimal, 16 in the question. 10021 ends in 21, so it takes the singular
        // again, unlike 10011.
        QTest::newRow("the size as a number, not as typed") << 10021 * 16 << "$10" << "RadioButton1"
                                                            << "Будет создана 10\u00A0021 часть по 16 байт. Продолжить?";
        // The number of parts follows from the size in bytes: 10001 * 1024 bytes in parts of 1 *
        // 1024. The unit's name Кбайт is not declined.
        QTest::newRow("kilobytes") << 10001 * 1024 << "1" << "RadioButton2"
                                   << "Будет создана 10\u00A0001 часть по 1 Кбайт. Продолжить?";
    }
    void aFloodOfPartsIsAskedAboutFirst()
    {
        QFETCH(int, size);
        QFETCH(QString, partSize);
        QFETCH(QString, unit);
        QFETCH(QString, question);
        // Replaces the film from init() before the set-up, so that the window reads the size this
        // row needs.
        WriteBytes(film, Pattern(size));
        QVERIFY(FilmSetUpIntoOut());
        Form1->Edit2->setText(partSize);
        // The row holds the object name of the button. The set-up ticks bytes, so the unit has to
        // be chosen after it.
        QTest::mouseClick(Form1->findChild<QRadioButton*>(unit), Qt::LeftButton);
        auto asked = std::make_shared<BoxSeen>();
        ModalScript ask({AnswerBox(asked, "Нет")});
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY(asked->seen);
        QCOMPARE(asked->text, question);
        QCOMPARE(asked->buttons, (QStringList{"Да", "Нет"}));
        QCOMPARE(asked->icon, QMessageBox::Question);
        // Hidden files are listed as well, so a temporary file begun before the question would be
        // noticed.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        // After Нет the window is still set up: the user can change the part size and press the
        // button again without choosing the files anew.
        QVERIFY(Form1->Button1->isEnabled() && Form1->GroupBox2->isVisible() && Form1->N1->isEnabled());
    }

    // 10 000 parts are split unasked; above them Да splits as asked: every part is written.
    void theFloodQuestionsBoundAndItsYes_data()
    {
        // The bound itself and the first number above it: 10000 parts pass unasked, 10001 do not.
        QTest::addColumn<int>("parts");
        QTest::addColumn<bool>("asked");
        QTest::newRow("10 000 parts: no question") << 10000 << false;
        QTest::newRow("10 001 parts: Да") << 10001 << true;
    }
    void theFloodQuestionsBoundAndItsYes()
    {
#ifdef Q_OS_WIN
        QSKIP("wine looks through the whole folder for each new name: ten thousand parts take minutes there");
#endif
        QFETCH(int, parts);
        QFETCH(bool, asked);
        // One byte per part, so the size of the film is the number of parts.
        WriteBytes(film, Pattern(parts));
        QVERIFY(FilmSetUpIntoOut());
        Form1->Edit2->setText("1");
        QTest::mouseClick(Form1->RadioButton1, Qt::LeftButton);
        auto question = std::make_shared<BoxSeen>(), end = std::make_shared<BoxSeen>();
        // The first step exists for the row that expects a question. If 10000 parts did raise one,
        // the step for the closing box would receive it, and the check of its text would fail.
        std::vector<ModalScript::Step> steps;
        if (asked)
            steps.push_back(AnswerBox(question, "Да"));
        steps.push_back(AnswerBox(end));
        // The split writes ten thousand files, so the script gets the same generous limit as the
        // wait below, whose 120000 are milliseconds.
        ModalScript answers(steps, 120000);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(end->seen, 120000);
        QCOMPARE(question->seen, asked);
        QVERIFY2(end->text.startsWith(QStringLiteral("Файл разрезан!")), qPrintable(end->text));
        // Counts the files on disk, since a closing message alone would not prove that each part
        // was written.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), parts);
    }

    // The chooser opens with the keyboard in its list, on the highlighted directory: the first
    // Down moves the highlight, each time it opens. It is the main window's own.
    void theChooserTakesTheKeyboardInItsList()
    {
        QDir().mkpath(data + "/zz");
        // Twice, because the chooser is kept between openings: the first pass leaves the focus on
        // the drive selector, and the second shows that it does not stay there.
        for (int opening = 0; opening < 2; ++opening) {
            auto moved = std::make_shared<QString>();
            ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), [moved](TSelectDir* c) {
                                    // Where the chooser's keys go, once it is the active window.
                                    QWidget* keys = c->focusWidget();
                                    QCOMPARE(keys, static_cast<QWidget*>(c->DirectoryListBox1));
                                    // The highlighted path is compared before and after the key,
                                    // so the test does not depend on which directory comes next.
                                    const QString before = c->DirectoryListBox1->HighlightedPath();
                                    QTest::keyClick(keys, Qt::Key_Down);
                                    *moved = c->DirectoryListBox1->HighlightedPath() != before ? "moved" : "stayed";
                                    // The drive selector took the keyboard: the next opening starts in the list anyway.
                                    c->DriveComboBox1->setFocus();
                                    PressOK(c);
                                })});
            Form1->N2->trigger();
            QVERIFY(script.Done());
            // An empty string here would mean that the handler never came to its end, which fails
            // as well.
            QCOMPARE(*moved, QStringLiteral("moved"));
            QCOMPARE(SelectDir->parentWidget(), static_cast<QWidget*>(Form1));
        }
    }

    // The first opening moves the chooser by (40, 30) from where it stood; the second must find it
    // exactly there.
    void chooserStandsWhereItWasLeft()
    {
        QPoint first, second;
        auto moveAway = [&](TSelectDir* d) {
            // Read before the move, as the expected position is worked out from it after both
            // dialogs have closed.
            first = d->pos();
            d->move(first + QPoint(40, 30));
            PressOK(d);
        };
        {
            ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), moveAway)});
            Form1->N2->trigger();
        }
        ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), [&](TSelectDir* d) {
                                // Taken while the chooser is open, before OK hides it.
                                second = d->pos();
                                PressOK(d);
                            })});
        Form1->N2->trigger();
        QCOMPARE(second, first + QPoint(40, 30));
        QCOMPARE(SelectDir->size(), QSize(290, 276));
        QVERIFY(!(SelectDir->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    }

    void directoryList()
    {
        // Made out of order and in mixed case: sorted without regard to case they are alpha, Beta,
        // Gamma, whereas an order by character code would put alpha last. The name with a leading
        // dot must not be listed.
        QDir(out).mkpath("Beta");
        QDir(out).mkpath("alpha");
        QDir(out).mkpath(".hidden");
        QDir(out).mkpath("Gamma");
        TDirectoryListBox list(nullptr);
        // Given with a slash at the end; Directory() is expected to return the path without it, as
        // the last check of this test shows.
        list.SetDirectory(out + "/");
        QStringList texts;
        for (int i = 0; i < list.count(); ++i)
            texts << list.item(i)->text();
        const QString root = DriveRootOf(out);
        // The rows are the root, then one for each directory on the way down, then the children.
        // For /tmp/x/data/out that is "/", "tmp", "x", "data", "out", "alpha", "Beta", "Gamma".
        QStringList expected{NativePath(root)};
        expected += out.mid(root.size()).split('/', Qt::SkipEmptyParts);
        expected += QStringList{"alpha", "Beta", "Gamma"};
        QCOMPARE(texts, expected);
        // The opened directory is highlighted at first, not the last row or the first child.
        QCOMPARE(list.HighlightedPath(), NativePath(out));
        list.setCurrentRow(0);
        QCOMPARE(list.HighlightedPath(), NativePath(root));
        list.setCurrentRow(list.count() - 1);
        QCOMPARE(list.HighlightedPath(), NativePath(out + "/Gamma"));
        // Gamma is the last row, so one Up reaches Beta; the list itself still stands in out.
        QTest::keyClick(&list, Qt::Key_Up);
        QCOMPARE(list.HighlightedPath(), NativePath(out + "/Beta"));
        QCOMPARE(list.Directory(), out); // highlighting does not open
    }

    void driveSelectorFollowsTheVolume()
    {
        TDirectoryListBox list(nullptr);
        TDriveComboBox drives(nullptr);
        // The link works both ways: a new directory in the list selects its volume, and a drive
        // chosen by the user opens its root in the list. The test checks the first way, then the
        // second.
        drives.Link(&list);
        QCOMPARE(drives.count(), 0); // nothing listed until it is needed: the start walks no mounts
        drives.show();
        QVERIFY(drives.count() >= 1);
        // Each item is a volume's root, whatever label its text shows.
        const QString systemRoot = QDir::rootPath();
        QVERIFY(drives.findData(systemRoot) >= 0);
        // Mounts of the kernel's own file systems are no place for parts and are not offered.
        QVERIFY(drives.findData("/proc") < 0 && drives.findData("/sys") < 0);
#ifdef Q_OS_WIN
        // The drive letters, and nothing else: no "/" beside them.
        for (int i = 0; i < drives.count(); ++i)
            QVERIFY2(QRegularExpression("^[A-Z]:\\\\( \\[.+\\])?$").match(drives.itemText(i)).hasMatch(), qPrintable(drives.itemText(i)));
#endif
        list.SetDirectory(out);
        // Taken from Qt and not from the selector, so the two answers are independent. The next
        // line falls back to the system root when it is empty.
        const QString volume = QStorageInfo(out).rootPath(); // empty where no mount shows it
        QCOMPARE(drives.currentData().toString(), volume.isEmpty() ? systemRoot : volume);
        // A directory on another volume selects that volume.
        const QString shm = QStorageInfo(QStringLiteral("/dev/shm")).rootPath();
        // Run where /dev/shm is a mount of its own and the selector lists it; elsewhere there may
        // be no second volume to try, and this step is passed over.
        if (shm == QLatin1String("/dev/shm") && drives.findData(shm) >= 0) {
            list.SetDirectory(shm);
            QCOMPARE(drives.currentData().toString(), shm);
        }
        const int root = drives.findData(systemRoot);
        drives.setCurrentIndex(root);
        // QComboBox emits activated() for a user's choice, not for setCurrentIndex(), so the test
        // has to emit it to play the user.
        emit drives.activated(root);
        QCOMPARE(list.Directory(), QDir::rootPath());
    }

    // With several sticks and disks a drive is told by its label. The items keep the roots, so
    // choosing one opens its root whatever its text (driveSelectorFollowsTheVolume). No label can
    // be given to a volume here: Linux takes them from udev's links, wine keeps the first it read.
    void drivesAreNamedWithTheirLabels_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
#ifdef Q_OS_WIN
        // The root comes in with forward slashes and is shown in native form. A label follows in
        // brackets; an empty one must leave no brackets and no space behind.
        QTest::newRow("a labelled drive") << "D:/" << "Фильмы" << "D:\\ [Фильмы]";
        QTest::newRow("a drive with no label") << "E:/" << "" << "E:\\";
#else
        QTest::newRow("a labelled volume") << "/media/stick" << "Фильмы" << "/media/stick [Фильмы]";
        QTest::newRow("the root with no label") << "/" << "" << "/";
#endif
    }
    void drivesAreNamedWithTheirLabels()
    {
        QFETCH(QString, root);
        QFETCH(QString, label);
        QFETCH(QString, text);
        // DriveText() is given the root and the label directly, so no real volume with such a
        // label is needed.
        QCOMPARE(DriveText(root, label), text);
    }

    // On Windows: from the source's drive to another one, as a user moves from C:\Data\ to
    // D:\Out\; and a drive that has gone (a stick pulled out) gives way at once.
    void otherDrivesOnWindows()
    {
#ifndef Q_OS_WIN
        QSKIP("drive letters are Windows'");
#endif
        ModalScript script({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), [](TSelectDir* d) {
                                // Wine maps the Unix root to Z:, a second drive to switch to.
                                const int other = d->DriveComboBox1->findData("Z:/");
                                // Without a second drive the chooser is still closed with OK, as
                                // the trigger would not return otherwise; the skip comes after it.
                                if (other >= 0) {
                                    d->DriveComboBox1->setCurrentIndex(other);
                                    // Emitted by hand, since setting the index alone does not
                                    // count as a user's choice. It opens Z:/ in the list, where
                                    // the click then finds tmp.
                                    emit d->DriveComboBox1->activated(other);
                                    ClickItem(d->DirectoryListBox1, ItemNamed(d->DirectoryListBox1, "tmp"));
                                }
                                PressOK(d);
                            })});
        Form1->N2->trigger();
        QVERIFY(script.Done());
        if (SelectDir->DriveComboBox1->findData("Z:/") < 0)
            QSKIP("no second drive here");
        QCOMPARE(TargetDir, QStringLiteral("Z:\\tmp\\"));

        TDirectoryListBox list(nullptr);
        TDriveComboBox drives(nullptr);
        drives.Link(&list);
        // A path on a drive that does not exist: the list falls back to the system root, and the
        // linked selector must go along with it.
        list.SetDirectory(QStringLiteral("Q:/gone/deeper"));
        QCOMPARE(list.Directory(), QDir::rootPath());
        QCOMPARE(drives.currentData().toString(), QDir::rootPath());
    }

    void volumesAreListedAsTheChooserOpens()
    {
        if (!RunsAsRoot())
            QSKIP("needs root on Linux: it mounts a volume while the program runs");
        const QString stick = tmp->filePath("stick");
        QDir().mkpath(stick);
        // RunCommand() yields an empty string on success and otherwise the reason, which goes into
        // the skip message.
        if (const QString failed = RunCommand({"mount", "-t", "tmpfs", "-o", "size=1m", "tarmina-stick", stick});
            !failed.isEmpty())
            QSKIP(qPrintable("cannot mount a volume here: " + failed));
        // Its destructor runs on every way out of the test, including the early return of a failed
        // check, so the mount does not outlive the test and block the removal of the temporary
        // directory.
        struct Unmount {
            QString at;
            ~Unmount() { RunCommand({"umount", at}); } // left mounted only when the test fails
        } unmount{stick};
        // Made on the mounted volume, not in the folder beneath it, so it disappears with the
        // unmounting while the mount point remains.
        QDir().mkpath(stick + "/sub");
        auto volumes = [](TSelectDir* chooser) {
            QStringList listed;
            // Collects the data of the items, which are the plain roots; their texts may carry
            // labels.
            for (int i = 0; i < chooser->DriveComboBox1->count(); ++i)
                listed << chooser->DriveComboBox1->itemData(i).toString();
            return listed;
        };
        QStringList whileMounted, afterwards;
        QString fallenBackTo, selectedVolume;
        ModalScript mounted({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), [&](TSelectDir* c) {
                                 whileMounted = volumes(c);
                                 // A directory below the mount point: the selector has to find the
                                 // volume it belongs to, which is the stick and not the volume
                                 // around it.
                                 c->DirectoryListBox1->SetDirectory(stick + "/sub");
                                 selectedVolume = c->DriveComboBox1->currentData().toString();
                                 PressOK(c);
                             })});
        Form1->N2->trigger();
        QVERIFY(mounted.Done());
        QCOMPARE(selectedVolume, stick);
        // Has to succeed before the second opening, or the list of volumes would rightly still
        // contain the stick.
        QCOMPARE(RunCommand({"umount", stick}), QString());
        // The stick is taken away while its directory is the current one.
        ModalScript gone({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), [&](TSelectDir* c) {
                              // Read first thing in the handler, so it shows what the opening
                              // itself listed: the stick must be gone without any action by the
                              // user.
                              afterwards = volumes(c);
                              c->DirectoryListBox1->SetDirectory(stick + "/sub");
                              // stick/sub went with the volume, but the empty folder stick is
                              // still there, so the list settles on this nearest existing parent.
                              fallenBackTo = c->DirectoryListBox1->Directory();
                              PressOK(c);
                          })});
        Form1->N2->trigger();
        QVERIFY(gone.Done());
        QVERIFY2(whileMounted.contains(stick), qPrintable(whileMounted.join(' ')));
        QVERIFY2(!afterwards.contains(stick), qPrintable(afterwards.join(' ')));
        QCOMPARE(fallenBackTo, stick);
    }

    void cancelledOpenDialogChangesNothingButTheList()
    {
        ModalScript first({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), PressOK)});
        Form1->N2->trigger();
        // A copy to compare with later, as TargetDir is shared by all set-ups.
        const QString target = TargetDir;
        // One step, the cancelled open dialog: the chooser is not expected to follow.
        ModalScript script({Cancel()});
        Form1->N2->trigger();
        QVERIFY(script.Done());
        // The dialog's own list is emptied by the cancelling, although film.avi was in it; the
        // name, target and controls of the first set-up stay.
        QVERIFY(Form1->OpenDialog1->Files.isEmpty());
        QCOMPARE(Form1->Edit3->text(), QStringLiteral("film.avi"));
        QCOMPARE(TargetDir, target);
        QVERIFY(Form1->GroupBox2->isVisible());
        QVERIFY(Form1->Button1->isEnabled());
    }

    // A name typed into the dialog that is no file (a FIFO, with or without a writer, a device, a
    // file of /proc) is refused by name before the chooser opens; nothing waits on it.
    void aSourceThatIsNoFileIsRefused_data()
    {
        NotAFileSourceRows();
    }
    void aSourceThatIsNoFileIsRefused()
    {
        QFETCH(QString, kind);
        // Puts the window back to the state before any set-up, since an earlier test may have left
        // the box shown and the button enabled, and the checks at the end would then mean nothing.
        Form1->GroupBox2->hide();
        Form1->Button1->setEnabled(false);
        const NotAFile thing(kind, data + "/pipe");
        // Some kinds cannot be made on each system; that skips the row instead of failing it.
        if (!thing.Failure().isEmpty())
            QSKIP(qPrintable(thing.Failure()));
        auto error = std::make_shared<BoxSeen>();
        // The path is asked of the object, as a device or a file of /proc does not lie in `data`.
        // It is split into folder and name for the dialog.
        const QFileInfo typed(thing.Path());
        // The error box stands where the chooser would otherwise come.
        ModalScript script({ChooseFiles(typed.path(), {typed.fileName()}), AnswerBox(error)});
        Form1->N2->trigger();
        QVERIFY(script.Done());
        QCOMPARE(error->icon, QMessageBox::Critical);
        QCOMPARE(error->text, NotARegularFile(NativePath(thing.Path())) + QStringLiteral(" Выберите обычный файл."));
        QVERIFY(!Form1->GroupBox2->isVisible());
        QVERIFY(!Form1->Button1->isEnabled());
        QVERIFY(thing.KeptItsBytes());
    }

    void onlyTheFirstOfSeveralFiles()
    {
        WriteBytes(data + "/a.bin", "12345");
        ModalScript script({ChooseFiles(data, {"a.bin", "film.avi"}), InChooser(std::make_shared<ChooserSeen>(), PressOK)});
        Form1->N2->trigger();
        // The dialog keeps both names, but the set-up uses the first: a.bin with its 5 bytes, not
        // the film with 10000.
        QCOMPARE(Form1->OpenDialog1->Files.size(), 2);
        QCOMPARE(Form1->Edit3->text(), QStringLiteral("a.bin"));
        QCOMPARE(Form1->Label7->text(), QStringLiteral("5"));
    }

    void secondSetUpShowsBytesAgain()
    {
        ModalScript first({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), PressOK)});
        Form1->N2->trigger();
        // Leaves the third unit ticked and 7 as part size. The second set-up must return to bytes
        // and show the size in them, but keep the 7.
        QTest::mouseClick(Form1->RadioButton3, Qt::LeftButton);
        Form1->Edit2->setText("7");
        ModalScript second({ChooseFiles(data, {"film.avi"}), InChooser(std::make_shared<ChooserSeen>(), PressOK)});
        Form1->N2->trigger();
        QVERIFY(Form1->RadioButton1->isChecked());
        QCOMPARE(Form1->Label7->text(), QStringLiteral("10000"));
        QCOMPARE(Form1->Edit2->text(), QStringLiteral("7"));
        Form1->Edit2->setText("1");
    }

    void zeroByteSourceShowsZeroInEveryUnit()
    {
        WriteBytes(data + "/empty.bin", "");
        ModalScript script({ChooseFiles(data, {"empty.bin"}), InChooser(std::make_shared<ChooserSeen>(), PressOK)});
        Form1->N2->trigger();
        // Bytes come last: they are already ticked after the set-up, and ending there leaves the
        // window in its usual state. Zero is shown without decimals, so not as 0,0 or 0,00.
        for (QRadioButton* unit : {Form1->RadioButton2, Form1->RadioButton3, Form1->RadioButton1}) {
            QTest::mouseClick(unit, Qt::LeftButton);
            QCOMPARE(Form1->Label7->text(), QStringLiteral("0"));
        }
    }

    // A source the job could not open is said right after the open dialog, in the job's own words,
    // before the user chooses a folder for its parts; nothing in the window changes.
    void aSourceThatCannotBeOpenedIsSaidBeforeTheChooser_data()
    {
        QTest::addColumn<bool>("anotherUsers");
        QTest::newRow("held by another program") << false;
        QTest::newRow("another user's file") << true;
    }
    void aSourceThatCannotBeOpenedIsSaidBeforeTheChooser()
    {
        QFETCH(bool, anotherUsers);
        // Known values in the controls, unlike any that a set-up with film.avi would give, so that
        // a change by the refused one would be seen.
        Form1->GroupBox2->hide();
        Form1->Button1->setEnabled(false);
        Form1->Label7->SetCaption("0");
        Form1->Edit3->setText("earlier.bin");
        const QString earlierTarget = TargetDir;
        // Both optional, as a row needs one of them; declared out here because the lock or the
        // second user must last until the checks are done.
        std::optional<LockHolder> other;
        std::optional<AsAnotherUser> user;
        // The reason for a held file goes on with advice on a second line; the one for refused
        // access, set below, is a single sentence.
        QString source = film, reason = ReasonFor(Fault::InUse) + ".\n" + HeldFileAdvice();
        if (anotherUsers) {
#ifdef Q_OS_WIN
            QSKIP("the tests' second user is POSIX's");
#endif
            // Root's own 0600 file to the second user; a file of no rights to a user who is not root.
            user.emplace([](const QString& dir) {
                WriteBytes(dir + "/film.avi", Pattern(100));
                // Root can read its own files whatever their rights, so there the file is left to
                // its owner and opened as the second user. Without root the test's own file loses
                // all rights, which shuts out its owner too.
                QFile::setPermissions(dir + "/film.avi", RunsAsRoot() ? QFile::ReadOwner | QFile::WriteOwner
                                                                      : QFile::Permissions());
            });
            if (!user->Failure().isEmpty())
                QSKIP(qPrintable(user->Failure()));
            source = user->Dir() + "/film.avi";
            reason = ReasonFor(Fault::AccessDenied) + '.';
        } else {
            // Held by the LockHolder from here to the end of the test, so the film exists and has
            // its bytes but cannot be opened.
            other.emplace(film);
        }
        auto error = std::make_shared<BoxSeen>();
        ModalScript script({ChooseFiles(QFileInfo(source).path(), {"film.avi"}), AnswerBox(error)});
        Form1->N2->trigger();
        QVERIFY(script.Done());
        QCOMPARE(error->icon, QMessageBox::Critical);
        QCOMPARE(error->text, QStringLiteral("Cannot open file \"%1\". %2").arg(NativePath(source), reason));
        QCOMPARE(Form1->Edit3->text(), QStringLiteral("earlier.bin"));
        QCOMPARE(TargetDir, earlierTarget);
        QCOMPARE(Form1->Label7->text(), QStringLiteral("0"));
        QVERIFY(!Form1->GroupBox2->isVisible());
        QVERIFY(!Form1->Button1->isEnabled());
    }

    // A split set up, then a second set-up whose file cannot be opened: Выполнить splits neither
    // file (nor one under the other's name) and asks for the files again.
    void aSecondSetUpThatFailsLeavesNothingToRun()
    {
        QVERIFY(FilmSetUpIntoOut());
        // Lies beside the film, so a set-up that was half carried out could mix the name of one
        // with the contents of the other.
        const QString other = data + "/other.bin";
        WriteBytes(other, Pattern(500, 7));
        {
            // The lock ends with this block, before the button is clicked. By then other.bin could
            // be opened, so the refusal that follows must come from the failed set-up itself.
            const LockHolder held(other);
            auto error = std::make_shared<BoxSeen>();
            ModalScript script({ChooseFiles(data, {"other.bin"}), AnswerBox(error)});
            Form1->N2->trigger();
            QVERIFY(script.Done());
            QCOMPARE(error->icon, QMessageBox::Critical);
        }
        auto said = std::make_shared<BoxSeen>();
        ModalScript script({AnswerBox(said)});
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTRY_VERIFY(said->seen);
        // The beginning is enough: it tells this message from the closing one, which starts with
        // "Файл разрезан!".
        QVERIFY2(said->text.startsWith(QStringLiteral("Выбранные файлы больше не соответствуют")), qPrintable(said->text));
        // Nothing may have been written, under either name, and both sources must still have their
        // bytes.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(ReadBytes(other), Pattern(500, 7));
        QCOMPARE(ReadBytes(film), Pattern(10000));
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file has to be included
// after it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestSplitSetup)
#include "tst_splitsetup.moc"
