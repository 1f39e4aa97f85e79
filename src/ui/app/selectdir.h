#pragma once

#include <QDialog>

class QPushButton;
class TDirectoryListBox;
class TDriveComboBox;
class TLabel;

// The small modal chooser of the directory that receives the parts. It has no cancel: Enter,
// OK and the close box all close it with the highlighted directory; Escape does nothing.
class TSelectDir : public QDialog {
public:
    TSelectDir();

    QPushButton* OKBtn;
    TDirectoryListBox* DirectoryListBox1;
    TLabel* Label1;
    TDriveComboBox* DriveComboBox1;

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool shownBefore_ = false;
};

extern TSelectDir* SelectDir;
