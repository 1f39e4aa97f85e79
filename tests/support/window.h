#pragma once

#include <QString>
#include <QStringList>

// Sets the program up as its start does, once for a test program, and shows the main window.
void CreateMainForm();
// The window as a completed split set-up of `source` into `target` leaves it.
void SplitReady(const QString& source, const QString& target);
// The visible top-level windows other than the main window.
QStringList StrayWindows();
// The lines Memo1 shows.
QStringList MemoLines();

class QWidget;
// Keys as the keyboard gives them: to the window, which hands them to whatever has the focus.
void TypeKeys(QWidget* window, const QString& text);
void PressKey(QWidget* window, int key);
