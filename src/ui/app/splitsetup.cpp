#include "app/splitsetup.h"

#include "app/mainform.h"
#include "app/selectdir.h"
#include "split/sizedisplay.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "toolkit/dirlist.h"
#include "toolkit/filestream.h"

#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

QString SplitSetupSource;

void TForm1::N2Click(QObject*)
{
    OpenDialog1->Files.clear();
    if (!OpenDialog1->Execute())
        return;
    SplitSetUp();
}

void TForm1::SplitSetUp()
{
    // A name typed into the dialog may be a pipe or a device: refused before anything else.
    const QString source = OpenDialog1->Files.first();
    CheckChosenInputs({source});
    Edit3->setText(BareName(source));
    const QString sourceDir = source.left(source.size() - Edit3->text().size());

    SelectDir->DirectoryListBox1->SetDirectory(sourceDir);
    SelectDir->exec();
    // The chooser has no owner window: the keyboard comes back here, not wherever the system
    // puts it.
    activateWindow();
    TargetDir = SelectDir->DirectoryListBox1->HighlightedPath();
    if (!TargetDir.endsWith(QDir::separator()))
        TargetDir += QDir::separator();

    ProgressReset();
    {
        TFileStream file(OpenDialog1->Files.first(), TOpenMode::fmOpenRead);
        SourceSize = static_cast<double>(file.Size());
    }
    RadioButton1->setChecked(true);
    // Tab reaches the units at the one ticked, as Windows' radio groups do; Qt keeps its tab stop
    // on the button focused last, which this tick does not move, and there the arrows tick
    // nothing.
    for (QRadioButton* unit : {RadioButton1, RadioButton2, RadioButton3})
        unit->setFocusPolicy(unit->isChecked() ? Qt::FocusPolicy(unit->focusPolicy() | Qt::TabFocus)
                                               : Qt::FocusPolicy(unit->focusPolicy() & ~Qt::TabFocus));
    RadioButton1Click(this);
    GroupBox1->hide();
    GroupBox2->show();
    Button1->setEnabled(true);
    SplitSetupSource = source;
    // What the user types next, replacing what is there: the part size.
    Edit2->setFocus(Qt::OtherFocusReason);
    Edit2->selectAll();
}

void TForm1::RadioButton1Click(QObject*)
{
    if (RadioButton1->isChecked())
        Label7->SetCaption(FormatSize(0, SourceSize));
    else if (RadioButton2->isChecked())
        Label7->SetCaption(FormatSize(1, SourceSize / 1024));
    else if (RadioButton3->isChecked())
        Label7->SetCaption(FormatSize(2, SourceSize / 1024 / 1024));
}
