// On a screen too small for the designed place (scaled by QT_SCALE_FACTOR=1.5 in CTest, so the
// offscreen screen is 533 × 400), the window moves onto the screen and keeps its size; the file
// dialogs, larger than that by Qt's own measure, are made to fit.
#include "app/mainform.h"
#include "app/selectdir.h"
#include "support/modal.h"
#include "support/window.h"
#include "toolkit/dialogs.h"

#include <QFileDialog>
#include <QScreen>
#include <QTest>

class TestSmallScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CreateMainForm(); }

    void theWindowLiesOnTheScreen()
    {
        const QRect available = Form1->screen()->availableGeometry();
        // 247 is the frame width compared below, and the sum is 606. A 533-pixel-wide screen
        // passes; one of 606 or more fails here, instead of letting the placement check pass
        // without showing anything.
        QVERIFY2(available.width() < 359 + 247, "the screen is not small enough for this test");
        // Polled with the event loop running, as the frame's final place may be known only after
        // the window system has answered.
        QTRY_VERIFY2(available.contains(Form1->frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4").arg(Form1->frameGeometry().x()).arg(Form1->frameGeometry().y())
                                    .arg(Form1->frameGeometry().width()).arg(Form1->frameGeometry().height())));
        QCOMPARE(Form1->frameGeometry().size(), QSize(247, 348));
    }

    void theChooserLiesOnTheScreenToo()
    {
        QRect chooser;
        // The script has to exist before exec(), which blocks until the chooser closes. The
        // geometry is taken while the chooser is still open and compared after exec() has
        // returned.
        ModalScript script({[&](QWidget* modal) {
            if (modal != SelectDir)
                return false;
            chooser = SelectDir->frameGeometry();
            PressOK(SelectDir);
            return true;
        }});
        SelectDir->exec();
        QVERIFY(script.Done());
        QVERIFY(Form1->screen()->availableGeometry().contains(chooser));
    }

    void theFileDialogsFitTheScreen()
    {
        QList<QRect> shown;
        // Shared by both dialogs. The cast lets just a QFileDialog through, and reject() closes it
        // so that Execute() can return.
        auto note = [&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return false;
            shown << dialog->frameGeometry();
            dialog->reject();
            return true;
        };
        {
            // The block ends this script's life before the one for the save dialog is made.
            ModalScript open({note});
            Form1->OpenDialog1->Execute();
            QVERIFY(open.Done());
        }
        {
            ModalScript save({note});
            Form1->SaveDialog1->Execute();
            QVERIFY(save.Done());
        }
        const QRect available = Form1->screen()->availableGeometry();
        // Without this count an empty list would pass the loop below unnoticed.
        QCOMPARE(shown.size(), 2);
        for (const QRect& dialog : shown)
            QVERIFY2(available.contains(dialog), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                                 .arg(dialog.x()).arg(dialog.y()).arg(dialog.width())
                                                                 .arg(dialog.height()).arg(available.width())
                                                                 .arg(available.height())));
    }
};

QTEST_MAIN(TestSmallScreen)
#include "tst_smallscreen.moc"
