/*
 * Writes text the way the process's standard handle allows: a message box, the console or
 * redirected output.
 */
#include "toolkit/terminal.h"

#include <windows.h>

void WriteToTerminal(const QString& text, bool error, const QString& caption)
{
    const HANDLE out = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // A windowed process started without a console may have no standard handle.
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.utf16()),
                      reinterpret_cast<const wchar_t*>(caption.utf16()), error ? MB_ICONERROR : MB_OK);
        return;
    }
    DWORD mode = 0, written = 0;
    // GetConsoleMode fails for a file or a pipe, so success means a real console, which takes
    // UTF-16; redirected output gets UTF-8.
    if (::GetConsoleMode(out, &mode)) {
        ::WriteConsoleW(out, text.utf16(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    ::WriteFile(out, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
