// Renders the main window in its two modes, side by side, into the PNG named on the command
// line. Run by screenshot.sh under Xvfb, so the window is drawn as on a desktop.
#include "app/mainform.h"
#include "app/startup.h"
#include "split/sizedisplay.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QTest>

namespace {

QImage Shot()
{
    QCoreApplication::processEvents();
    return Form1->grab().toImage();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication qt(argc, argv);
    if (argc != 2)
        return 2;
    SetUpApplication();
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        return 1;

    for (int n = 0; n < 5; ++n)
        Form1->Memo1->appendPlainText(QStringLiteral("%1_film.avi").arg(n));
    Form1->Edit1->setText(QStringLiteral("film.avi"));
    Form1->GroupBox1->show();
    Form1->Button1->setEnabled(true);
    Form1->ProgressBar1->setValue(100);
    Form1->Label3->SetCaption(QStringLiteral("100 %"));
    const QImage join = Shot();

    Form1->GroupBox1->hide();
    Form1->GroupBox2->show();
    Form1->Edit3->setText(QStringLiteral("film.avi"));
    // A film into parts of 100 Мбайт, as a user would cut it for an upload limit.
    Form1->Edit2->setText(QStringLiteral("100"));
    Form1->RadioButton3->setChecked(true);
    Form1->Label7->SetCaption(FormatSize(2, 734003200.0 / 1024 / 1024));
    Form1->ProgressBar1->setValue(42);
    Form1->Label3->SetCaption(QStringLiteral("42 %"));
    const QImage split = Shot();

    constexpr int Gap = 16;
    QImage both(join.width() + Gap + split.width(), std::max(join.height(), split.height()), QImage::Format_RGB32);
    both.fill(Qt::white);
    QPainter painter(&both);
    painter.drawImage(0, 0, join);
    painter.drawImage(join.width() + Gap, 0, split);
    painter.end();
    return both.save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
