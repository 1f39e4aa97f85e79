#pragma once

#include <QStringList>

// Sets the program up as its start does, once for a test program, and shows the main window.
void CreateMainForm();
// The visible top-level windows other than the main window.
QStringList StrayWindows();
// The lines Memo1 shows.
QStringList MemoLines();
