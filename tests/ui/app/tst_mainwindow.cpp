/*
 * Drives the main window and the folder chooser in one Qt Test program and compares what a user
 * sees and reaches with the designed values. The slots run in the order they are declared, on the
 * same two forms, so the start state is read first and closing the window comes last. A slot whose
 * name ends in _data fills a table, and its namesake then runs once per row and fetches the
 * columns by name. FontsAndStyles supplies the rows for both font tests; CaptionAndRoom measures
 * captions for the layout test and the first of them. What a test changes stays changed for the
 * next one unless a scope guard or its last lines put it back.
 */
#include "app/mainform.h"
#include "app/selectdir.h"
#include "support/fixture.h"
#include "support/window.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/dirlist.h"
#include "support/modal.h"
#include "toolkit/paths.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QFontInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

// The fonts a fresh desktop may have for MS Sans Serif, under either style.
void FontsAndStyles()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("style");
    // Two families by two styles make four rows, each named after its pair, as "DejaVu Sans,
    // Fusion".
    for (const char* family : {"DejaVu Sans", "Liberation Sans"})
        for (const char* style : {"Fusion", "Windows"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(family, style))) << family << style;
}

// A caption's width in its control's font, and the room the control gives it; nothing for a
// control that has no caption of this kind.
std::optional<std::pair<int, int>> CaptionAndRoom(QWidget* w)
{
    // The pair is the text's width first, the room second; callers compare them in that order.
    // Group boxes, edits, the memo and the bar give nullopt, so the result must be tested before
    // it is read.
    QString text;
    int room = 0;
    QStyleOptionButton option;
    // Hands the style the control's rectangle, state and font metrics, from which it works out the
    // content rectangles below.
    option.initFrom(w);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
        room = label->contentsRect().width();
    } else if (auto* radio = qobject_cast<QRadioButton*>(w)) {
        text = radio->text();
        // The room beside the round indicator, not the control's whole width: that is where the
        // text has to fit.
        room = w->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, w).width();
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        text = button->text();
        room = w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w).width();
    } else {
        return std::nullopt;
    }
    return std::pair{w->fontMetrics().horizontalAdvance(text), room};
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CreateMainForm(); }
    // Runs after each data row too, so a failure here is pinned on the row that left something in
    // the list.
    void cleanup() { QCOMPARE(StrayWindows(), QStringList()); }

    void startState()
    {
        QCOMPARE(Application().MainForm(), Form1);
        QCOMPARE(Form1->windowTitle(), QStringLiteral(".:Vrel:. Тармина"));
        // No job is set up yet: both panels are hidden and the button that starts a job is
        // disabled, while both commands can be chosen.
        QVERIFY(!Form1->GroupBox1->isVisible());
        QVERIFY(!Form1->GroupBox2->isVisible());
        QVERIFY(!Form1->Button1->isEnabled());
        QVERIFY(Form1->N1->isEnabled());
        QVERIFY(Form1->N2->isEnabled());
        QCOMPARE(Form1->ProgressBar1->value(), 0);
        QCOMPARE(Form1->ProgressBar1->minimum(), 0);
        QCOMPARE(Form1->ProgressBar1->maximum(), 100);
        // The bar draws no percentage of its own; Label3 shows it.
        QVERIFY(!Form1->ProgressBar1->isTextVisible());
        // Written without a space here, while ProgressReset writes "0 %". This test and the layout
        // rows therefore have to run before progressReset.
        QCOMPARE(Form1->Label3->text(), QStringLiteral("0%"));
        QVERIFY(Form1->Label3->alignment() & Qt::AlignHCenter);
        // The frame's rectangle includes any title bar and borders, so this fixes the outer size
        // and not that of the client area.
        QCOMPARE(Form1->frameGeometry(), QRect(359, 119, 247, 348));
        QCOMPARE(Form1->palette().color(QPalette::Window), QColor(166, 202, 240));
        // pixelSize() is -1 for a font set in points, so this also shows that the size is given in
        // pixels and does not follow the screen's resolution.
        QCOMPARE(Form1->font().pixelSize(), 13);
        QVERIFY(Form1->RadioButton1->isChecked());
        QVERIFY(!Form1->RadioButton2->isChecked() && !Form1->RadioButton3->isChecked());
        // The list shows what is joined: nothing typed there could count.
        QVERIFY(Form1->Memo1->isReadOnly());
        QCOMPARE(Form1->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        // Comparing the whole list fixes the order of the commands and rules out a third one.
        QCOMPARE(Form1->MainMenu1->actions(), (QList<QAction*>{Form1->N1, Form1->N2}));
        // Neither command opens a menu: both stand on the bar itself and act when clicked.
        QVERIFY(!Form1->N1->menu() && !Form1->N2->menu());
        QCOMPARE(Form1->N1->text(), QStringLiteral("Собрать файл"));
        QCOMPARE(Form1->N2->text(), QStringLiteral("Разрезать файл"));
        // The program's own icon, for the window list and Alt+Tab (Windows' title bar too).
        QVERIFY(!Form1->windowIcon().isNull());
        // An icon made from a file that is missing can still be non-null, so a picture is drawn
        // from it as well.
        QVERIFY(!Form1->windowIcon().pixmap(48).isNull());
    }

    // Rectangles are relative to the parent. Label1 at 56,24 in GroupBox1, itself at 8,8, lies at
    // 64,32 in the client area.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("bold");
        const QString client = "Form1Client";
        QTest::newRow("GroupBox1") << "GroupBox1" << client << "Собрать файл" << QRect(8, 8, 225, 209) << true << false;
        QTest::newRow("Label1") << "Label1" << "GroupBox1" << "Входные файлы:" << QRect(56, 24, 121, 16) << true << true;
        QTest::newRow("Memo1") << "Memo1" << "GroupBox1" << "" << QRect(8, 40, 209, 105) << true << false;
        QTest::newRow("Label2") << "Label2" << "GroupBox1" << "Имя нового файла:" << QRect(48, 160, 142, 16) << true << true;
        // Edit1 and Edit3 are disabled and only show a name; Edit2, the part size, is the one edit
        // open to typing. The keyboard test below depends on this.
        QTest::newRow("Edit1") << "Edit1" << "GroupBox1" << "" << QRect(8, 176, 209, 24) << false << false;
        // The same rectangle as GroupBox1: the two panels take each other's place, so they are
        // meant to be shown one at a time.
        QTest::newRow("GroupBox2") << "GroupBox2" << client << "Разрезать файл" << QRect(8, 8, 225, 209) << true << false;
        QTest::newRow("Label4") << "Label4" << "GroupBox2" << "Имя файла:" << QRect(56, 24, 86, 16) << true << true;
        QTest::newRow("Edit3") << "Edit3" << "GroupBox2" << "" << QRect(8, 40, 209, 24) << false << false;
        QTest::newRow("Label6") << "Label6" << "GroupBox2" << "Размер файла:" << QRect(8, 72, 99, 16) << true << false;
        QTest::newRow("Label5") << "Label5" << "GroupBox2" << "Размер частей:" << QRect(48, 120, 117, 16) << true << true;
        QTest::newRow("Edit2") << "Edit2" << "GroupBox2" << "1" << QRect(8, 160, 89, 24) << true << false;
        // The three buttons stand 16 px apart but are 17 px high, so neighbours share one row of
        // pixels: 148 + 17 = 165, and the next starts at 164.
        QTest::newRow("RadioButton1") << "RadioButton1" << "GroupBox2" << "байт" << QRect(104, 148, 57, 17) << true << false;
        QTest::newRow("RadioButton2") << "RadioButton2" << "GroupBox2" << "Кбайт" << QRect(104, 164, 57, 17) << true << false;
        QTest::newRow("RadioButton3") << "RadioButton3" << "GroupBox2" << "Мбайт" << QRect(104, 180, 65, 17) << true << false;
        QTest::newRow("Button1") << "Button1" << client << "Выполнить" << QRect(72, 224, 91, 25) << false << false;
        QTest::newRow("Label3") << "Label3" << client << "0%" << QRect(8, 256, 225, 16) << true << false;
        QTest::newRow("ProgressBar1") << "ProgressBar1" << client << "" << QRect(8, 272, 225, 17) << true << false;
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QString, caption);
        QFETCH(QRect, geometry);
        QFETCH(bool, enabled);
        QFETCH(bool, bold);
        // The search goes down through all levels and would find the control under a wrong parent
        // too, hence the check of the parent's name.
        auto* control = Form1->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget()->objectName(), parent);
        // As designed; a caption that the font here makes wider widens its control just so far.
        QCOMPARE(control->pos(), geometry.topLeft());
        QCOMPARE(control->height(), geometry.height());
        // Label1 is designed 121 px wide. If its text measures 110 px, the width must still be
        // 121; if the control has grown, its room must equal the text's width exactly, no more.
        // The caption declared here hides the fetched string of the same name until the else
        // branch ends.
        if (const auto caption = CaptionAndRoom(control); caption && control->width() > geometry.width())
            QCOMPARE(caption->second, caption->first);
        else
            QCOMPARE(control->width(), geometry.width());
        // isEnabled() is also false under a disabled parent, so the rows with true show that the
        // panels are enabled as well.
        QCOMPARE(control->isEnabled(), enabled);
        QCOMPARE(control->font().bold(), bold);
        // The progress bar matches none of the casts and leaves this empty, as its row expects.
        // QAbstractButton covers both the radio buttons and the push button.
        QString text;
        if (auto* box = qobject_cast<QGroupBox*>(control))
            text = box->title();
        else if (auto* label = qobject_cast<QLabel*>(control))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            text = button->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            text = edit->text();
        else if (auto* memo = qobject_cast<QPlainTextEdit*>(control))
            text = memo->toPlainText();
        QCOMPARE(text, caption);
    }

    // A fresh desktop may have DejaVu Sans alone (Debian's default) or Liberation Sans (Arial's
    // widths) for MS Sans Serif: with either, under either style, every caption is whole inside its
    // control, every control inside its panel, and both commands on the menu bar.
    void captionsFitWithTheFontsOfAFreshDesktop_data() { FontsAndStyles(); }
    // Puts the family on each widget of both forms, then gathers what no longer fits. The families
    // and styles are tried on the live forms, so everything has to be put back afterwards.
    void captionsFitWithTheFontsOfAFreshDesktop()
    {
        QFETCH(QString, family);
        QFETCH(QString, style);
#ifdef Q_OS_WIN
        QSKIP("Windows has the forms' own font, MS Sans Serif");
#endif
        // Qt silently replaces a font that is missing, and the test would then measure some other
        // one; so a missing font fails the test.
        QVERIFY2(QFontDatabase::families().contains(family), qPrintable(family + " is not installed"));
        // The name is kept and not the pointer, because QApplication owns its style and deletes
        // the old one when a new one is set.
        const QString styleBefore = QApplication::style()->name();
        QList<QWidget*> widgets{Form1, SelectDir};
        widgets << Form1->findChildren<QWidget*>() << SelectDir->findChildren<QWidget*>();
        // Entry i belongs to widgets[i]. The geometry is kept along with the font because a wider
        // caption may widen its control.
        QList<QPair<QFont, QRect>> before;
        for (QWidget* w : widgets)
            before.append({w->font(), w->geometry()});
        // A failed QCOMPARE or QVERIFY returns from the function at once, so the restoring is left
        // to a guard that runs on every way out. The style goes first, so that the fonts and
        // rectangles set after it have the last word.
        const auto restore = qScopeGuard([&] {
            QApplication::setStyle(QStyleFactory::create(styleBefore));
            for (qsizetype i = 0; i < widgets.size(); ++i) {
                widgets[i]->setFont(before[i].first);
                widgets[i]->setGeometry(before[i].second);
            }
        });
        QApplication::setStyle(QStyleFactory::create(style));
        for (QWidget* w : widgets) {
            // Starting from the widget's own font keeps its size and weight: the bold labels are
            // measured in bold.
            QFont font = w->font();
            font.setFamilies({family});
            w->setFont(font);
        }
        // Gathers each misfit instead of stopping at the first, so one failed run names them all.
        QStringList cut;
        for (QWidget* w : widgets) {
            const auto caption = CaptionAndRoom(w);
            if (!caption)
                continue;
            // font() only repeats what was asked for; QFontInfo tells which font was really found.
            QCOMPARE(QFontInfo(w->font()).family(), family);
            const auto [width, room] = *caption;
            // Text as wide as its room still passes: 117 px in 117 px fits, 118 px is cut.
            // geometry() is in the parent's coordinates, the same as the parent's rect(), so the
            // two can be compared directly.
            if (width > room || !w->parentWidget()->rect().contains(w->geometry()))
                cut << QStringLiteral("%1: %2 px of text in %3 px at %4,%5 %6 wide").arg(w->objectName()).arg(width).arg(room)
                           .arg(w->x()).arg(w->y()).arg(w->width());
        }
        for (QAction* command : Form1->MainMenu1->actions()) {
            // An empty rectangle, or one that leaves the bar, counts as a command that is not on
            // the bar.
            const QRect place = Form1->MainMenu1->actionGeometry(command);
            // Eight pixels more than the text are asked for below: a caption of 90 px needs a
            // place of at least 98 px.
            const int width = Form1->MainMenu1->fontMetrics().horizontalAdvance(command->text());
            // With some room either side: the highlight does not touch the text.
            if (place.isEmpty() || !Form1->MainMenu1->rect().contains(place) || width + 8 > place.width())
                cut << QStringLiteral("%1 «%2»: %3 px of text at %4,%5 %6 of %7 px").arg(command->objectName(), command->text())
                           .arg(width).arg(place.x()).arg(place.y()).arg(place.width()).arg(Form1->MainMenu1->width());
        }
        QCOMPARE(cut, QStringList());
    }

    // The lists read beside the forms show their text whole in every cell with those fonts: the
    // drive selector's volumes (a long mount point among them, where the test may mount one) and
    // the file dialog's details, whose sizes, types and dates Qt sizes for English.
    void listsShowTheirTextWhole_data() { FontsAndStyles(); }
    // Two parts: the drop-down list of the chooser is opened and measured, then the file dialog is
    // run with a script that measures its columns from inside.
    void listsShowTheirTextWhole()
    {
        QFETCH(QString, family);
        QFETCH(QString, style);
#ifdef Q_OS_WIN
        QSKIP("Windows has the forms' own font, MS Sans Serif, and Explorer's dialogs");
#endif
        QVERIFY2(QFontDatabase::families().contains(family), qPrintable(family + " is not installed"));
        const QString styleBefore = QApplication::style()->name();
        const QFont fontBefore = QApplication::font();
        const auto restore = qScopeGuard([&] {
            QApplication::setStyle(QStyleFactory::create(styleBefore));
            QApplication::setFont(fontBefore);
        });
        QApplication::setStyle(QStyleFactory::create(style));
        QFont font = fontBefore;
        font.setFamilies({family});
        // The file dialog is made later and takes its font from the application. The drive
        // selector belongs to a form with a font of its own, so it is given the new one directly.
        QApplication::setFont(font);
        SelectDir->DriveComboBox1->setFont(font);

        QTemporaryDir tmp;
        const QString longMount = tmp.filePath(QStringLiteral("Папка для фильмов и сериалов с длинным именем"));
        QDir().mkdir(longMount);
        // Declared after tmp and so destroyed before it, while the folder it was given still
        // exists.
        TestVolume volume(longMount, QStringLiteral("size=1m"));
        SelectDir->DirectoryListBox1->SetDirectory(tmp.path());
        SelectDir->show();
        SelectDir->DriveComboBox1->showPopup();
        QAbstractItemView* drives = SelectDir->DriveComboBox1->view();
        QTRY_VERIFY(drives->isVisible());
        // The long name has to be listed only if the volume could be mounted; the width check
        // below runs either way, on whatever volumes there are.
        if (volume.Failure().isEmpty())
            QVERIFY(SelectDir->DriveComboBox1->findData(longMount) >= 0);
        QVERIFY2(drives->sizeHintForColumn(0) <= drives->viewport()->width(),
                 qPrintable(QStringLiteral("%1 px of volumes in %2 px").arg(drives->sizeHintForColumn(0)).arg(drives->viewport()->width())));
        SelectDir->DriveComboBox1->hidePopup();
        SelectDir->hide();

        // A folder of what the users move: sizes up to the widest of their unit, types of films,
        // archives, images and programs, a folder.
        const QString files = tmp.filePath(QStringLiteral("files"));
        // Makes the parent folder too. This subfolder is the one row beyond the files that the
        // script waits for.
        QDir().mkpath(files + QStringLiteral("/Фильмы"));
        // One byte below the next unit gives the longest figures: 2^20 - 1 = 1048575 bytes is
        // 1023.99 KiB before rounding, four digits ahead of the point.
        const QList<QPair<const char*, qint64>> made{{"0_film.avi", 1023}, {"film.mkv", (qint64{1} << 20) - 1},
                                                     {"disk.iso", (qint64{1} << 30) - 1}, {"archive.zip", 5000},
                                                     {"setup.exe", 70000}, {"notes.txt", 12}, {"photo.jpg", 300000}};
        // resize() sets the length without writing any data, so the file of nearly 1 GiB is quick
        // to make and takes little room where the file system keeps sparse files.
        for (const auto& [name, size] : made) {
            QFile file(files + '/' + QString::fromUtf8(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        }
        QStringList cut;
        // Returning false means the dialog is not ready and the step is to be tried again;
        // returning true ends it. The lambda writes to cut by reference while Execute() below is
        // still running.
        ModalScript script({[&](QWidget* modal) {
            auto* details = modal->findChild<QTreeView*>(QStringLiteral("treeView"));
            // Seven files and one folder: nothing is measured before there are eight rows.
            if (!details || details->model()->rowCount(details->rootIndex()) < made.size() + 1)
                return false;
            // Qt's model reads sizes, types and dates in a thread of its own: all of them first.
            for (int row = 0; row < details->model()->rowCount(details->rootIndex()); ++row)
                for (int column = 2; column <= 3; ++column)
                    if (details->model()->index(row, column, details->rootIndex()).data().toString().isEmpty())
                        return false;
            const QFontMetrics metrics(details->font());
            // Qt's item views keep the focus margin plus one pixel free on either side of the
            // text. With a margin of 2 that is 2 * (2 + 1) = 6, so a text of 80 px needs a column
            // of 86.
            const int padding = 2 * (details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1);
            QHeaderView* header = details->header();
            // Columns 1 to 3 are size, type and date. The wait above leaves out the size, because
            // a folder's is blank and would hold the script up for good.
            for (int column = 1; column <= 3; ++column) {
                const QString heading = details->model()->headerData(column, Qt::Horizontal).toString();
                if (header->sectionSizeHint(column) > header->sectionSize(column))
                    cut << QStringLiteral("heading «%1» in %2 px").arg(heading).arg(header->sectionSize(column));
                for (int row = 0; row < details->model()->rowCount(details->rootIndex()); ++row) {
                    const QString text = details->model()->index(row, column, details->rootIndex()).data().toString();
                    if (metrics.horizontalAdvance(text) + padding > header->sectionSize(column))
                        cut << QStringLiteral("«%1» under «%2»: %3 px in %4 px").arg(text, heading)
                                   .arg(metrics.horizontalAdvance(text) + padding).arg(header->sectionSize(column));
                }
            }
            // Closes the dialog as Cancel would, which is why Execute() is expected to return
            // false.
            static_cast<QDialog*>(modal)->reject();
            return true;
        }});
        // As on a fresh desktop: Qt keeps the columns' widths the user left, in its own settings.
        QSettings(QSettings::UserScope, QStringLiteral("QtProject")).remove(QStringLiteral("FileDialog/treeViewHeader"));
        TFileDialog::UseFolder(files);
        QVERIFY(!Form1->OpenDialog1->Execute());
        // If the script had not reached its end, cut would be empty simply because nothing was
        // measured.
        QVERIFY(script.Done());
        QCOMPARE(cut, QStringList());
    }

    // The controls keep their designed rectangles: a larger window only gains empty space to the
    // right and below.
    void controlsStayPutWhenTheWindowIsResized()
    {
        const QRect before = Form1->Button1->geometry();
        const QSize size = Form1->size();
        Form1->resize(size + QSize(100, 80));
        QCOMPARE(Form1->Button1->geometry(), before);
        QCOMPARE(Form1->GroupBox1->geometry(), QRect(8, 8, 225, 209));
        Form1->resize(size);
    }

    void tabOrder()
    {
        // The next control that takes focus, past the control's own inner widgets.
        auto next = [](QWidget* w) {
            QWidget* n = w->nextInFocusChain();
            // The chain also holds labels and the inner parts of a control, such as the memo's
            // viewport; both are stepped over. It is a ring, so the search runs on past the last
            // control to the first.
            while (w->isAncestorOf(n) || n->focusPolicy() == Qt::NoFocus)
                n = n->nextInFocusChain();
            return n->objectName();
        };
        // This reads the chain and presses no key, so hidden and disabled controls count. Edit3
        // follows Edit2 here, although a real Tab passes it by because it is disabled, as the next
        // test shows.
        QCOMPARE(next(Form1->Edit2), QStringLiteral("Edit3"));
        QCOMPARE(next(Form1->Edit3), QStringLiteral("RadioButton1"));
        QCOMPARE(next(Form1->RadioButton1), QStringLiteral("RadioButton2"));
        QCOMPARE(next(Form1->RadioButton2), QStringLiteral("RadioButton3"));
        QCOMPARE(next(Form1->Memo1), QStringLiteral("Edit1"));
        // The bar takes no focus; after the button the split panel's first control follows.
        QCOMPARE(next(Form1->Button1), QStringLiteral("Edit2"));

    }

    // Tab and Shift+Tab walk every control that takes focus, round to the first, in both
    // directions, in each panel; the input list takes no tab, not even Ctrl+Tab.
    void keyboardWalksThePanels_data()
    {
        QTest::addColumn<bool>("join");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("join panel") << true << QStringList{"Memo1", "Button1"};
        // Tab enters a group of radio buttons at the checked one, so RadioButton1 stands for all
        // three and has to be the one checked. Edit3 is missing because it is disabled, as Edit1
        // is above.
        QTest::newRow("split panel") << false << QStringList{"Edit2", "RadioButton1", "Button1"};
    }
    void keyboardWalksThePanels()
    {
        QFETCH(bool, join);
        QFETCH(QStringList, order);
        // Sets the panel up by hand, without the commands and their dialogs: one panel shown, the
        // button enabled and some text in the list.
        Form1->GroupBox1->setVisible(join);
        Form1->GroupBox2->setVisible(!join);
        Form1->Button1->setEnabled(true);
        Form1->Memo1->setPlainText(QStringLiteral("0_film.avi"));
        Form1->activateWindow();
        // Focus moves between controls only in the active window, so no key is pressed before
        // this.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QWidget* first = Form1->findChild<QWidget*>(order.first());
        first->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), first);
        // Presses Tab once for each name and notes where the focus lands. With the starting point
        // that makes one name more than order holds: Memo1, Button1, Memo1 for the join panel.
        auto walk = [&](Qt::KeyboardModifiers modifiers) {
            QStringList met{QApplication::focusWidget()->objectName()};
            for (qsizetype i = 0; i < order.size(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
                met << QApplication::focusWidget()->objectName();
            }
            return met;
        };
        QCOMPARE(walk(Qt::NoModifier), order + QStringList{order.first()});
        QStringList back = order;
        // Going backwards starts at the same control, so only the rest is reversed: Edit2,
        // RadioButton1, Button1 becomes Edit2, Button1, RadioButton1.
        std::reverse(back.begin() + 1, back.end());
        QCOMPARE(walk(Qt::ShiftModifier), back + QStringList{order.first()});
        if (join) {
            QTest::keyClick(Form1->Memo1, Qt::Key_Tab, Qt::ControlModifier);
            // Typing changes nothing; the keyboard still selects, for a copy.
            QTest::keyClicks(Form1->Memo1, QStringLiteral("x\b\b"));
            QTest::keyClick(Form1->Memo1, Qt::Key_Delete);
            // One comparison answers for Ctrl+Tab, the typed letter, both backspaces and Delete:
            // any of them taking effect would have changed the text.
            QCOMPARE(Form1->Memo1->toPlainText(), QStringLiteral("0_film.avi"));
            QTest::keyClick(Form1->Memo1, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(Form1->Memo1->textCursor().selectedText(), QStringLiteral("0_film.avi"));
        }
        // Back to the start state, which the tests after this one take for granted.
        Form1->GroupBox1->hide();
        Form1->GroupBox2->hide();
        Form1->Button1->setEnabled(false);
        Form1->Memo1->clear();
    }

    // What a screen reader says for each control that takes focus: the label beside it, its own
    // text, or what it shows.
    void accessibleNames_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        // The name is the label's caption without its colon: Label1 reads "Входные файлы:".
        QTest::newRow("Memo1") << "Memo1" << "Входные файлы";
        QTest::newRow("Edit1") << "Edit1" << "Имя нового файла";
        QTest::newRow("Edit3") << "Edit3" << "Имя файла";
        QTest::newRow("Edit2") << "Edit2" << "Размер частей";
        QTest::newRow("RadioButton1") << "RadioButton1" << "байт";
        QTest::newRow("RadioButton2") << "RadioButton2" << "Кбайт";
        QTest::newRow("RadioButton3") << "RadioButton3" << "Мбайт";
        QTest::newRow("Button1") << "Button1" << "Выполнить";
        // No caption in the layout table reads like this, so the bar's name has to be given to it
        // separately.
        QTest::newRow("ProgressBar1") << "ProgressBar1" << "Ход работы";
        QTest::newRow("the chooser's tree") << "DirectoryListBox1" << "Каталоги";
#ifndef Q_OS_UNIX // where Qt names a drop-down list by its value and leaves the label to relations
        QTest::newRow("the drive selector") << "DriveComboBox1" << "Диск";
#endif
    }
    void accessibleNames()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        // The main window is searched first, then the chooser, so a row needs only the control's
        // name and not its form.
        QWidget* widget = Form1->findChild<QWidget*>(control);
        if (!widget)
            widget = SelectDir->findChild<QWidget*>(control);
        QVERIFY(widget);
        // Creates the interface on demand, so no screen reader has to be running.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), name);
    }

    void unitsFormOneGroup()
    {
        // The panel has to be visible for a simulated click to reach the button in it.
        Form1->GroupBox2->show();
        QTest::mouseClick(Form1->RadioButton3, Qt::LeftButton);
        QVERIFY(Form1->RadioButton3->isChecked());
        QVERIFY(!Form1->RadioButton1->isChecked() && !Form1->RadioButton2->isChecked());
        // In an exclusive group the checked button cannot simply be unchecked; choosing the first
        // one again brings back the start state.
        Form1->RadioButton1->setChecked(true);
        Form1->GroupBox2->hide();
    }

    void bareNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("bare");
        QTest::newRow("path") << "/data/film.avi" << "film.avi";
        QTest::newRow("bare already") << "film.avi" << "film.avi";
        // The name is whatever follows the last separator, and after a closing separator that is
        // nothing.
        QTest::newRow("directory") << "/data/dir/" << "";
#ifdef Q_OS_WIN
        // The last separator of either kind counts: the cut falls after the backslash, not after
        // the slash before it.
        QTest::newRow("either separator") << "C:\\data/a\\b.avi" << "b.avi";
        QTest::newRow("drive root") << "D:\\" << "";
#else
        // Outside Windows a backslash may be part of a file's name, so cutting there would name
        // another file.
        QTest::newRow("backslash is a character") << "/data/a\\b.avi" << "a\\b.avi";
#endif
    }
    void bareNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, bare);
        QCOMPARE(BareName(path), bare);
    }

    void progressReset()
    {
        // Moves the bar away from 0 first; otherwise the check would pass even if ProgressReset
        // did nothing.
        Form1->ProgressBar1->setValue(100);
        ProgressReset();
        QCOMPARE(Form1->ProgressBar1->value(), 0);
        QCOMPARE(Form1->Label3->text(), QStringLiteral("0 %"));
    }

    // Last: it ends the loop the way the user does, by closing the main window.
    void closingTheMainWindowEndsTheLoopAtOnce()
    {
        // With a delay of 0 the close waits in the event queue and happens once Run() is
        // processing events, as a user's click would.
        QTimer::singleShot(0, Form1, &QWidget::close);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        bool stuck = false;
        // quit() also ends the loop with code 0, so Run()'s result alone cannot tell a proper end
        // from a rescue; stuck can. Without the timer a loop that did not end would hang the test
        // program.
        connect(&watchdog, &QTimer::timeout, [&] { stuck = true; QCoreApplication::quit(); });
        watchdog.start(5000);
        QCOMPARE(Application().Run(), 0);
        QVERIFY(!stuck);
        QVERIFY(QApplication::activeModalWidget() == nullptr); // no question was asked
    }
};

// Supplies main() with a QApplication, which widgets need. The class with Q_OBJECT is defined in
// this source file and not in a header, so its generated moc code has to be included at the end.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
