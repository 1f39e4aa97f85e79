#pragma once

#include <array>
#include <QMainWindow>
#include <QString>

class QAction;
class QGroupBox;
class QLineEdit;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class TLabel;
class TOpenDialog;
class TSaveDialog;
class TThreadKlei;
class TThreadRezak;

// The main window. Its handlers live one file each: the split set-up in splitsetup.cpp, the join
// set-up in joinsetup.cpp, the launch in launch.cpp.
// A file the user gives as a join input or a split source: absolute, clean and native, as the
// open dialog gives a chosen file; refused with the Russian words that name it unless it is an
// existing regular file.
QString CheckedInput(const QString& path);
// The same check of files an open dialog chose (a name typed there may be a pipe or a device).
void CheckChosenInputs(const QStringList& files);
// A name handed over as bytes (POSIX: the command line, a drop's address) that the text type
// cannot carry back to the same bytes (they are not UTF-8) would reach another file: refused with
// the Russian words that name it.
void CheckNameSurvives(const QByteArray& bytes);

class TForm1 : public QMainWindow {
public:
    TForm1();
    ~TForm1() override;

    TOpenDialog* OpenDialog1;
    QMenuBar* MainMenu1;
    QAction* N1;
    QAction* N2;
    QGroupBox* GroupBox1;
    QPlainTextEdit* Memo1;
    TLabel* Label1;
    TLabel* Label2;
    QPushButton* Button1;
    QProgressBar* ProgressBar1;
    TLabel* Label3;
    TSaveDialog* SaveDialog1;
    QLineEdit* Edit1;
    QGroupBox* GroupBox2;
    TLabel* Label4;
    TLabel* Label5;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QRadioButton* RadioButton3;
    TLabel* Label6;
    TLabel* Label7;

    void N1Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void N2Click(QObject* Sender);
    void FormCreate(QObject* Sender);
    void RadioButton1Click(QObject* Sender);

    // The set-ups from the point where the open dialog has chosen: the split's source is the
    // first of OpenDialog1's files, the join's inputs are all of them.
    void SplitSetUp();
    void JoinSetUp();
    // Files from outside the window (the command line, a drop): one is split, several are joined,
    // as if chosen in the open dialog. Each must be an existing regular file; otherwise an error
    // names it and nothing changes.
    void OpenFiles(const QStringList& paths);
    // The part size's unit buttons, in the order of TSizeUnit.
    std::array<QRadioButton*, 3> UnitButtons() const { return {RadioButton1, RadioButton2, RadioButton3}; }

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The builders of the form, each one part of it as designed.
    void BuildMenu();
    void BuildJoinPanel(QWidget* client);
    void BuildJobControls(QWidget* client);
    void BuildSplitPanel(QWidget* client);
    void NameFieldsAndOrderTabs();
    void BindHandlers();
    bool placed_ = false;
};

extern TForm1* Form1;

// Module-level state beside the window.
extern double SourceSize;
extern QString TargetDir;
extern TThreadKlei* ThreadKlei;
extern TThreadRezak* ThreadRezak;

// Bar to 0, then the label to the bar's position read back and " %".
void ProgressReset();
// Button1, then N1, then N2 enabled: the end of a job.
void EnableJobControls();
// The percent text of the label: the number, a blank and "%".
QString PercentText(int percent);
