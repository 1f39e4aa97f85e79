#pragma once

#include <functional>

// The program: its command line, the application and its two forms, then the message loop.
// `started`, when given, runs on the UI thread once the main window is up (for tests).
int RunTarmina(int argc, char* argv[], const std::function<void()>& started = {});
