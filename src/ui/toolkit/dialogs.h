#pragma once

#include <QStringList>

class QWidget;

// A file dialog that keeps its list of files after it closes. Execute() empties the list, runs
// the dialog (Explorer's on Windows, Qt's own elsewhere) and says whether the user confirmed. Every dialog opens in
// the folder the user last chose a file in, kept for the next start; before the first choice in
// the documents folder on Windows and the home folder elsewhere, never the program's own.
class TFileDialog {
public:
    explicit TFileDialog(QWidget* owner) : owner_(owner) {}
    virtual ~TFileDialog() = default;
    QStringList Files;
    bool Execute();

    // Where the next dialog opens.
    static QString StartFolder();
    // A folder the user worked in outside the dialogs (the parts of a split, files handed in from
    // another program): the next dialog opens there.
    static void UseFolder(const QString& folder);

protected:
    virtual bool Run() = 0;
    QWidget* owner_;
};

// Several files; listed in natural order and returned in that order, whatever the clicks.
class TOpenDialog : public TFileDialog {
public:
    using TFileDialog::TFileDialog;

protected:
    bool Run() override;
};

// One file; asks before it overwrites an existing one.
class TSaveDialog : public TFileDialog {
public:
    using TFileDialog::TFileDialog;
    // The name the dialog opens with in its field, for the user to take or change; none if empty.
    QString FileName;
    // The ending (without its dot) that a name typed without one gets; none if empty.
    QString DefaultSuffix;

protected:
    bool Run() override;
};
