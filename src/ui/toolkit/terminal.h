#pragma once

#include <QString>

// Writes text where the user reads a program's output: its standard output, or its standard
// error. On Windows a console takes it as UTF-16 and a pipe or a file as UTF-8; a program started
// with neither writes to the console of the program that started it (cmd, PowerShell), and one
// started with no console anywhere (from Explorer) shows it in a message box with the caption, in
// a fixed-width font. Elsewhere it is UTF-8.
void WriteToTerminal(const QString& text, bool error, const QString& caption);
