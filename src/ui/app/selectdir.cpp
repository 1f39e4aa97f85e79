#include "app/selectdir.h"

#include "app/look.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/dirlist.h"

#include <QKeyEvent>
#include <QPushButton>

TSelectDir* SelectDir = nullptr;

namespace {

constexpr QSize ClientSize(290, 276);
// The designed default font of a dialog: MS Sans Serif 8 pt, 11 pixels at 96 dpi.
constexpr int DefaultFontPixels = 11;

} // namespace

// Owned by the main window: no taskbar entry of its own, and over it.
TSelectDir::TSelectDir()
    : QDialog(Application().MainForm(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("SelectDir"));
    // No caption: Qt would show the program's name for an empty title, so the title is a blank.
    setWindowTitle(QStringLiteral(" "));
    setFont(FormFont(DefaultFontPixels));
    PaintFormColour(this);
    setFixedSize(ClientSize);
    setModal(true);

    OKBtn = Place(new TButton(QStringLiteral("OK"), this), "OKBtn", 103, 244, 75, 25);
    OKBtn->setDefault(true);
    DirectoryListBox1 = Place(new TDirectoryListBox(this), "DirectoryListBox1", 8, 32, 273, 201);
    Label1 = Place(new TLabel(QStringLiteral("Где сохранить"), this), "Label1", 24, 8, 107, 16);
    Label1->setFont(FormFont(FormFontPixels, true));
    DriveComboBox1 = Place(new TDriveComboBox(this), "DriveComboBox1", 152, 8, 129, 19);
    DriveComboBox1->Link(DirectoryListBox1);
    DirectoryListBox1->setAccessibleName(QStringLiteral("Каталоги"));
    DriveComboBox1->setAccessibleName(QStringLiteral("Диск"));

    setTabOrder(OKBtn, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, DriveComboBox1);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TSelectDir::reject()
{
    // Only the close box gets here (Escape is swallowed): it closes like OK.
    accept();
}

void TSelectDir::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TSelectDir::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the main window the first time; later where the user last left it.
    if (!shownBefore_) {
        shownBefore_ = true;
        CentreOnOwner(this);
    }
    // The keyboard starts in the list, on the highlighted directory, not wherever it was left.
    DirectoryListBox1->setFocus(Qt::OtherFocusReason);
}
