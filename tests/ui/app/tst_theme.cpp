// The window on a dark desktop theme, and (TARMINA_TEST_PALETTE=default) on the default one: its
// background stays sky blue, and every text it paints stays readable (a contrast of 4.5 : 1 at
// least, as readable text needs), on the form, on the buttons and in the disabled name fields.
#include "app/look.h"
#include "app/mainform.h"
#include "app/selectdir.h"
#include "toolkit/controls.h"
#include "support/window.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTest>


class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("TARMINA_TEST_PALETTE") == QLatin1String("default")) {
            CreateMainForm();
            return;
        }
        // As qt6ct's "darker" or Adwaita:dark give it, set before the window is made.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 45));
        dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, QColor(220, 220, 220));
        dark.setColor(QPalette::Button, QColor(53, 53, 53));
        dark.setColor(QPalette::ButtonText, QColor(220, 220, 220));
        QApplication::setPalette(dark);
        CreateMainForm();
    }

    // The measure itself, at the values WCAG gives: black on white, and the lightest grey that
    // still reads on white.
    void contrastAsWcagMeasuresIt()
    {
        QVERIFY(qAbs(ContrastRatio(Qt::black, Qt::white) - 21.0) < 0.01);
        QVERIFY(qAbs(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) - 4.54) < 0.01);
        QCOMPARE(ContrastRatio(FormColour, FormColour), 1.0);
    }

    // The command under the mouse, or reached by keyboard, stands out in the theme's highlight.
    void theMenuBarShowsWhereItIs()
    {
        QMenuBar* bar = Form1->MainMenu1;
        const QRect n1 = bar->actionGeometry(Form1->N1);
        const QPoint beside(n1.left() + 2, n1.top() + 2); // inside the item, clear of its text
        const QColor plain = bar->grab().toImage().pixelColor(beside);
        // The mouse over the command, as a user points at it.
        QMouseEvent over(QEvent::MouseMove, QPointF(n1.center()), QPointF(bar->mapToGlobal(n1.center())), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &over);
        QTRY_COMPARE(bar->activeAction(), Form1->N1);
        const QColor hovered = bar->grab().toImage().pixelColor(beside);
        QVERIFY2(hovered != plain, qPrintable(hovered.name() + " on " + plain.name()));
        QCOMPARE(hovered, bar->palette().color(QPalette::Highlight));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(bar, &leave);
        // Alt, then the arrow keys, as a keyboard user reaches the commands.
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QTest::keyClick(Form1, Qt::Key_Alt);
        QTRY_VERIFY(bar->activeAction());
        const QRect reached = bar->actionGeometry(bar->activeAction());
        const QColor keyed = bar->grab().toImage().pixelColor(reached.left() + 2, reached.top() + 2);
        QCOMPARE(keyed, bar->palette().color(QPalette::Highlight));
        QTest::keyClick(Form1, Qt::Key_Escape);
    }

    void textOnTheFormReads()
    {
        QList<QWidget*> painted;
        for (QLabel* label : Form1->findChildren<QLabel*>())
            painted << label;
        for (QGroupBox* box : {Form1->GroupBox1, Form1->GroupBox2})
            painted << box;
        for (QRadioButton* unit : {Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3})
            painted << unit;
        painted << Form1->MainMenu1 << SelectDir->Label1;
        QVERIFY(painted.size() > 12);
        for (QWidget* widget : painted) {
            const QPalette& palette = widget->palette();
            QCOMPARE(palette.color(QPalette::Window), FormColour);
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                for (QPalette::ColorRole role : {widget->foregroundRole(), QPalette::WindowText, QPalette::ButtonText}) {
                    const double contrast = ContrastRatio(palette.color(group, role), palette.color(group, QPalette::Window));
                    QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2 : 1").arg(widget->objectName()).arg(contrast)));
                }
        }
    }

    // The buttons' text on their face, and the chosen file's and the output's names in their
    // disabled fields, where nothing else shows them.
    void buttonsAndDisabledNamesRead()
    {
        for (QPushButton* button : {Form1->Button1, SelectDir->OKBtn})
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QPalette& palette = button->palette();
                const double contrast = ContrastRatio(palette.color(group, QPalette::ButtonText), palette.color(group, QPalette::Button));
                QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2 : 1").arg(button->objectName()).arg(contrast)));
            }
        for (QLineEdit* name : {Form1->Edit1, Form1->Edit3}) {
            QVERIFY(!name->isEnabled());
            const QPalette& palette = name->palette();
            const QColor text = palette.color(QPalette::Disabled, QPalette::Text);
            const double contrast = ContrastRatio(text, palette.color(QPalette::Disabled, QPalette::Base));
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2 : 1").arg(name->objectName()).arg(contrast)));
            // Still shown disabled: dimmer than the text of an enabled field.
            QVERIFY(text != palette.color(QPalette::Active, QPalette::Text));
        }
    }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
