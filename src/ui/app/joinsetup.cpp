#include "app/joinsetup.h"

#include "app/mainform.h"
#include "join/partset.h"
#include "join/threadklei.h"
#include "split/parts.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/exceptions.h"
#include "toolkit/paths.h"

#include <QFileInfo>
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

namespace {

// Where one part of a file is chosen alone, the user most likely meant the file: the set beside it
// is offered (Да the default). Whether the inputs are still the parts of one file to check.
bool OfferTheSetBeside(QStringList& inputs, const QString& bareName)
{
    const QString folder = FolderOf(inputs.first());
    const QStringList set = PartsFrom(folder, bareName, 0);
    if (set.size() < 2)
        return true;
    const QString question = QStringLiteral("Выбрана одна часть файла «%1»: %2. В каталоге «%3» есть %4 этого файла: "
                                            "%5. Взять все %4?")
                                 .arg(bareName, BareName(inputs.first()), folder, PartsCount(set.size()), NamedRange(set));
    if (!AskYesNo(question, true))
        return false;
    inputs.clear();
    for (const QString& name : set)
        inputs << folder + name;
    // A name among them may be a pipe or a device.
    CheckChosenInputs(inputs);
    return true;
}

} // namespace

void TForm1::JoinSetUp()
{
    // A name typed into the dialog may be a pipe or a device: refused before anything else.
    CheckChosenInputs(OpenDialog1->Files);
    // Parts from several places (a stick and the disk) join by their numbers; the save dialog
    // opens where the first of them lies.
    OpenDialog1->Files = JoinOrder(OpenDialog1->Files);
    TFileDialog::UseFolder(FolderOf(OpenDialog1->Files.first()));
    QString wholeSet = SourceNameOfParts(OpenDialog1->Files);
    if (!wholeSet.isEmpty() && OpenDialog1->Files.size() == 1 && !OfferTheSetBeside(OpenDialog1->Files, wholeSet))
        wholeSet.clear();
    if (!wholeSet.isEmpty()) {
        // A set with a part missing, or a part of another split among them, joins into a wrong
        // file under the right name: the user hears of it before anything is chosen for it.
        const QStringList faults = SetFaults(OpenDialog1->Files, wholeSet);
        if (!faults.isEmpty()) {
            if (!AskYesNo(QStringLiteral("Выбранные части файла «%1» — не весь набор.\n%2\nСклеить всё равно?")
                              .arg(wholeSet, faults.join(QLatin1Char('\n')))))
                return;
            wholeSet.clear();
        }
    }
    ShowMessage(QStringLiteral("Ввод имени нового файла!"));
    // A whole set proposes its file's name, in the folder the parts are in, and a name typed
    // without an ending gets that file's.
    SaveDialog1->FileName = wholeSet;
    SaveDialog1->DefaultSuffix = QFileInfo(wholeSet).suffix();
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
