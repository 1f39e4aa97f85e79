/*
 * Shows a job's progress or failure on the window's taskbar button through the shell's COM taskbar
 * list, and flashes the button when the window is not active. A function set in
 * win::taskbarReplaced takes the place of the matching system call, and then the COM object is not
 * even made.
 */
#include "toolkit/taskbar.h"

#include "toolkit/taskbarcalls_windows.h"

#include <QWidget>

namespace {

// The shell's taskbar list, made once on the UI thread (Qt has set COM up there); none where the
// shell has no taskbar.
ITaskbarList3* ShellTaskbar()
{
    // The initializer runs on the first call only and its result is kept, null included, so a
    // failed attempt is not repeated.
    static ITaskbarList3* list = [] {
        ITaskbarList3* made = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&made))))
            return static_cast<ITaskbarList3*>(nullptr);
        // The list must be initialized before its other methods are used; on failure the reference
        // just obtained is given back.
        if (FAILED(made->HrInit())) {
            made->Release();
            return static_cast<ITaskbarList3*>(nullptr);
        }
        return made;
    }();
    return list;
}

HWND Handle(QWidget* window)
{
    // winId() creates the native window if the widget has none yet.
    return reinterpret_cast<HWND>(window->winId());
}

void SetState(QWidget* window, TBPFLAG state)
{
    if (win::taskbarReplaced.SetProgressState)
        win::taskbarReplaced.SetProgressState(Handle(window), state);
    else if (ITaskbarList3* list = ShellTaskbar())
        list->SetProgressState(Handle(window), state);
}

} // namespace

namespace Taskbar {

// Sets no state of its own: a value turns a button without progress to the normal state, but an
// error state stays until Clear.
void Progress(QWidget* window, int percent)
{
    if (win::taskbarReplaced.SetProgressValue)
        win::taskbarReplaced.SetProgressValue(Handle(window), static_cast<ULONGLONG>(percent), 100);
    else if (ITaskbarList3* list = ShellTaskbar())
        list->SetProgressValue(Handle(window), static_cast<ULONGLONG>(percent), 100);
}

void Failed(QWidget* window)
{
    SetState(window, TBPF_ERROR);
}

void Clear(QWidget* window)
{
    SetState(window, TBPF_NOPROGRESS);
}

void AskAttention(QWidget* window)
{
    if (window->isActiveWindow())
        return;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = Handle(window);
    // The button flashes until the window comes to the front.
    flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
    if (win::taskbarReplaced.FlashWindowEx)
        win::taskbarReplaced.FlashWindowEx(&flash);
    else
        ::FlashWindowEx(&flash);
}

} // namespace Taskbar
