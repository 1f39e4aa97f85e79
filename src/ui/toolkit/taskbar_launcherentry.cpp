#include "toolkit/taskbar.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <QWidget>

#include <utility>

namespace {

// The entry that the signal speaks for: the installed desktop entry, by its id.
QString EntryUri()
{
    return QStringLiteral("application://%1.desktop").arg(QGuiApplication::desktopFileName());
}

// Unity's launcher-entry signal, which KDE Plasma's task manager, Dash to Dock and Plank read.
// Only sent: no bus, or nobody listening, costs the job nothing.
void Update(const QVariantMap& properties)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/tarmina/Tarmina"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    signal << EntryUri() << properties;
    bus.send(signal);
}

// Whether the entry shows a bar now: it is taken away once.
bool shown = false;

} // namespace

namespace Taskbar {

void Progress(QWidget*, int percent)
{
    shown = true;
    Update({{QStringLiteral("progress"), percent / 100.0}, {QStringLiteral("progress-visible"), true}});
}

// The launcher entry has no state for a failure: the bar goes, and the error box says the rest.
void Failed(QWidget* window)
{
    Clear(window);
}

void Clear(QWidget*)
{
    if (!std::exchange(shown, false))
        return;
    Update({{QStringLiteral("progress-visible"), false}});
}

void AskAttention(QWidget* window)
{
    if (!window->isActiveWindow())
        QApplication::alert(window);
}

} // namespace Taskbar
