// Starts a job from the window, as a user would, and closes the main window as soon as the first
// percent is shown. The process must end at once, with code 0. The job: a split of argv[1] into the
// folder argv[2], or with "join" first, the join of argv[3] and after into argv[2].
#include "app/joinsetup.h"
#include "app/mainform.h"
#include "app/selectdir.h"
#include "app/splitsetup.h"
#include "app/startup.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/filestream.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication qt(argc, argv);
    if (argc < 3)
        return 2;
    SetUpApplication();

    if (QByteArray(argv[1]) == "join") {
        Form1->SaveDialog1->Files = QStringList{QString::fromLocal8Bit(argv[2])};
        for (int i = 3; i < argc; ++i)
            Form1->OpenDialog1->Files << QString::fromLocal8Bit(argv[i]);
        JoinSetupInputs = Form1->OpenDialog1->Files;
        JoinSetupOutput = Form1->SaveDialog1->Files.first();
        Form1->GroupBox1->show();
    } else {
        const QString source = QString::fromLocal8Bit(argv[1]);
        Form1->OpenDialog1->Files = QStringList{source};
        Form1->Edit3->setText(BareName(source));
        TargetDir = QString::fromLocal8Bit(argv[2]);
        SplitSetupSource = source;
        SourceSize = static_cast<double>(QFileInfo(source).size());
        Form1->Edit2->setText(QStringLiteral("1048576"));
        Form1->GroupBox2->show();
    }
    Form1->Button1->setEnabled(true);

    QObject::connect(Form1->ProgressBar1, &QProgressBar::valueChanged, [](int percent) {
        if (percent > 0)
            Form1->close();
    });
    QTimer::singleShot(0, Form1->Button1, &QPushButton::click);
    return RunApplication();
}
