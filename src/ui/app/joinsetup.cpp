#include "app/joinsetup.h"

#include "app/mainform.h"
#include "join/threadklei.h"
#include "split/parts.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

QStringList JoinSetupInputs;
QString JoinSetupOutput;

void TForm1::N1Click(QObject*)
{
    OpenDialog1->Files.clear();
    SaveDialog1->Files.clear();
    if (!OpenDialog1->Execute())
        return;
    JoinSetUp();
}

void TForm1::JoinSetUp()
{
    // A name typed into the dialog may be a pipe or a device: refused before anything else.
    CheckChosenInputs(OpenDialog1->Files);
    ShowMessage(QStringLiteral("Ввод имени нового файла!"));
    // The parts of one file propose that file's name, in the folder they are in.
    SaveDialog1->FileName = SourceNameOfParts(OpenDialog1->Files);
    if (!SaveDialog1->Execute())
        return;
    try {
        const QString& output = SaveDialog1->Files.first();
        CheckOutputNotAmongInputs(OpenDialog1->Files, output);
        CheckOutputName(output);
        // A name taken by a pipe, a socket or a device is looked at, never opened.
        if (IdentityOf(output) && !RegularFileAt(output))
            throw Exception(NotARegularFile(output) + QStringLiteral(" Выберите для нового файла другое имя: файлы не изменены."));
    } catch (...) {
        // Refused as if the save dialog had been cancelled: nothing else changes.
        SaveDialog1->Files.clear();
        throw;
    }
    Edit1->setText(BareName(SaveDialog1->Files.first()));
    ProgressReset();
    GroupBox2->hide();
    GroupBox1->show();
    Button1->setEnabled(true);
    // In one step: a line at a time lays the text out anew for each, which freezes the window
    // for thousands of inputs.
    QStringList names;
    for (const QString& input : OpenDialog1->Files)
        names << BareName(input);
    Memo1->setPlainText(names.join(QLatin1Char('\n')));
    // Where appending leaves it: at the last line, the caret there too, so that the list shows
    // where the keyboard is when it has it.
    Memo1->moveCursor(QTextCursor::End);
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
    JoinSetupInputs = OpenDialog1->Files;
    JoinSetupOutput = SaveDialog1->Files.first();
    // All is chosen: what the user does next is start the job. The reminder box has no owner
    // window, so the keyboard is brought back here.
    activateWindow();
    Button1->setFocus(Qt::OtherFocusReason);
}
