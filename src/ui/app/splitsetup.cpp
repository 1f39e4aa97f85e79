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
    // Opened as the size is read below: a file that cannot be read (another user's, gone, held by
    // another program) is said before the user chooses a folder for its parts.
    { TFileStream readable(source, TOpenMode::fmOpenRead); }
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
    // The size in the checked button's unit: bytes, then each unit 1024 times the one before.
    double inUnit = SourceSize;
    for (int unit = 0; unit < 3; ++unit, inUnit /= 1024)
        if (UnitButtons()[static_cast<size_t>(unit)]->isChecked()) {
            Label7->SetCaption(FormatSize(unit, inUnit));
            return;
        }
}
