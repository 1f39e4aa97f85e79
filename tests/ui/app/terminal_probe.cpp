// Writes a line where the program writes its --version, as a program with no standard handles
// (started from Explorer, or from a console as a window program), and notes in the file named by
// its argument whether a box came instead, what it said and whether its font is fixed-width, or
// else whether the line went to a console.
#include "support/modal.h"
#include "toolkit/terminal.h"

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QLabel>

#include <windows.h>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    auto box = std::make_shared<BoxSeen>();
    bool fixed = false;
    ModalScript script({[&](QWidget* modal) {
        // Asked for a fixed-width font; wine's offscreen fonts may have none to give.
        if (auto* label = modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
            fixed = QFontInfo(label->font()).fixedPitch() || label->font().fixedPitch();
        return AnswerBox(box)(modal);
    }});
    WriteToTerminal(QStringLiteral("tarmina 1.0.0\n"), false, QStringLiteral("Тармина"));
    QFile result(QString::fromLocal8Bit(argv[1]));
    if (!result.open(QIODevice::WriteOnly))
        return 1;
    // A program already attached to a console cannot attach to another.
    const bool attached = !::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() == ERROR_ACCESS_DENIED;
    result.write(box->seen ? QStringLiteral("box %1 fixed=%2").arg(box->text.trimmed()).arg(fixed).toUtf8()
                           : QStringLiteral("console=%1").arg(attached).toUtf8());
    return 0;
}
