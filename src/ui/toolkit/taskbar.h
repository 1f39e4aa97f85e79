#pragma once

class QWidget;

// A job's progress where the desktop shows a program's own: on Windows the taskbar button, on
// Linux the launcher entry that docks and task managers read (KDE Plasma, Dash to Dock, Plank).
// Called on the UI thread only; where the desktop has no such place nothing happens and nothing
// is said.
namespace Taskbar {
// A job runs and is at `percent`.
void Progress(QWidget* window, int percent);
// The job failed: shown so until Clear.
void Failed(QWidget* window);
// No job: nothing shown.
void Clear(QWidget* window);
// Where another window is the active one as a job ends: the taskbar button flashes (on X, the
// window asks the window manager for attention) until the user comes back.
void AskAttention(QWidget* window);
} // namespace Taskbar
