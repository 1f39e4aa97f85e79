#pragma once

#include <functional>

// What every start of the program's window begins with, once the QApplication exists: the
// application object initialised, its title, the main window and the directory chooser.
void SetUpApplication();

// The message loop until the main window closes. When a worker is still copying then, the
// process ends at once, rather than destroy a running thread.
int RunApplication();

// The program: its command line, the application and its two forms, then the message loop.
// `started`, when given, runs on the UI thread once the main window is up (for tests).
int RunTarmina(int argc, char* argv[], const std::function<void()>& started = {});
