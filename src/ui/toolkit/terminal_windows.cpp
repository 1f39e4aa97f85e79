#include "toolkit/terminal.h"

#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>

#include <windows.h>

namespace {

bool Usable(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// A window program has no console of its own: started from cmd or PowerShell it writes to theirs,
// after the prompt they have already shown again.
HANDLE ParentConsole()
{
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return INVALID_HANDLE_VALUE;
    return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}

// Started from Explorer or a shortcut there is no console anywhere: a box, in a fixed-width font so
// that the options' columns line up.
void ShowInBox(const QString& text, bool error, const QString& caption)
{
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // The system's fixed font, and one of fixed pitch where the platform names none.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setFont(fixed);
    box.exec();
}

} // namespace

void WriteToTerminal(const QString& text, bool error, const QString& caption)
{
    HANDLE out = ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    bool attached = false;
    if (!Usable(out)) {
        out = ParentConsole();
        attached = out != INVALID_HANDLE_VALUE;
        if (!attached) {
            ShowInBox(text, error, caption);
            return;
        }
    }
    DWORD mode = 0, written = 0;
    if (::GetConsoleMode(out, &mode)) {
        // On a line of its own, not after the prompt.
        const QString shown = attached ? QStringLiteral("\r\n") + text : text;
        ::WriteConsoleW(out, shown.utf16(), static_cast<DWORD>(shown.size()), &written, nullptr);
    } else {
        const QByteArray bytes = text.toUtf8();
        ::WriteFile(out, bytes.constData(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    if (attached)
        ::CloseHandle(out);
}
