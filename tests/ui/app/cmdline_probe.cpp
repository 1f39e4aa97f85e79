// Runs the program on its command line, as main() does, answers every window that comes up in
// the way a user would pass through it (OK in the boxes and the chooser, a name in the save
// dialog), and prints what it met and how the main window stands once the set-up is over.
#include "app/mainform.h"
#include "app/selectdir.h"
#include "app/startup.h"
#include "support/fixture.h"
#include "support/modal.h"
#include "support/window.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/dirlist.h"
#include "toolkit/paths.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdio>
#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// UTF-8 lines, as the test reads them, on Windows too (not the ANSI code page, no CR).
void Say(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QStringList BareNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << BareName(path);
    return names;
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return RunTarmina(argc, argv, [] {
        auto* poll = new QTimer(qApp);
        auto answered = std::make_shared<QPointer<QWidget>>();
        auto met = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, [poll, answered, met] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->isVisible() && modal != *answered) {
                *answered = modal;
                ++*met;
                if (auto* chooser = dynamic_cast<TSelectDir*>(modal)) {
                    Say("chooser " + chooser->DirectoryListBox1->Directory() + " Edit3=" + Form1->Edit3->text());
                    PressOK(chooser);
                } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                    Say(QStringLiteral("box %1 %2").arg(box->icon() == QMessageBox::Critical ? "error" : "plain", box->text()));
                    box->accept();
                } else if (qobject_cast<QFileDialog*>(modal)) {
                    const QString dir = QFileInfo(Form1->OpenDialog1->Files.first()).path();
                    Say("save inputs=" + BareNames(Form1->OpenDialog1->Files).join(','));
                    ChooseFiles(dir, {"joined.bin"})(modal);
                }
                return;
            }
            // The set-up is over once no dialog's loop runs any more and the window is ready for a
            // job, or after an error box.
            if (modal || QThread::currentThread()->loopLevel() > 1)
                return;
            if (Form1->Button1->isEnabled() || *met > 0) {
                poll->stop();
                const QString panel = Form1->GroupBox2->isVisible() ? "split" : Form1->GroupBox1->isVisible() ? "join" : "none";
                Say(QStringLiteral("window panel=%1 Edit3=%2 Label7=%3 Memo1=%4 Button1=%5 N1=%6 N2=%7")
                        .arg(panel, Form1->Edit3->text(), Form1->Label7->text(),
                             MemoLines().join(','))
                        .arg(Form1->Button1->isEnabled())
                        .arg(Form1->N1->isEnabled())
                        .arg(Form1->N2->isEnabled()));
                Form1->close();
            }
        });
        poll->start(20);
    });
}
