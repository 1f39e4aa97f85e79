// Starts a job from the window, as a user would, and closes the main window as soon as the first
// percent is shown. The process must end at once, with code 0. The job: a split of argv[1] into the
// folder argv[2], or with "join" first, the join of argv[3] and after into argv[2]. With "--kill"
// before them the process is killed there instead (SIGKILL; TerminateProcess on Windows), as a
// user's task manager or a power cut ends it, having said "killed" on its error output. A question
// asked before the job starts is answered Да.
#include "app/joinsetup.h"
#include "app/mainform.h"
#include "app/selectdir.h"
#include "app/splitsetup.h"
#include "app/startup.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/paths.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <csignal>
#include <cstdio>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

int main(int argc, char* argv[])
{
    QApplication qt(argc, argv);
    const bool kill = argc > 1 && QByteArray(argv[1]) == "--kill";
    if (kill) {
        --argc;
        ++argv;
    }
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

    QObject::connect(Form1->ProgressBar1, &QProgressBar::valueChanged, [kill](int percent) {
        if (percent == 0)
            return;
        if (!kill) {
            Form1->close();
            return;
        }
        std::fputs("killed\n", stderr);
        std::fflush(stderr);
#ifdef Q_OS_WIN
        ::TerminateProcess(::GetCurrentProcess(), 9);
#else
        ::raise(SIGKILL);
#endif
    });
    // A question before the job (the parts of an earlier split replaced) is answered Да.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
    });
    answer.start(20);
    QTimer::singleShot(0, Form1->Button1, &QPushButton::click);
    return RunApplication();
}
