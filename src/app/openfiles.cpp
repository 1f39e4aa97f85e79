#include "app/mainform.h"

#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/exceptions.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// Absolute and clean, as the open dialog gives a chosen file; refused unless a regular file.
QString CheckedInput(const QString& path)
{
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    if (!info.exists())
        throw Exception(QStringLiteral("Файл «%1» не найден.").arg(absolute));
    if (info.isDir())
        throw Exception(QStringLiteral("«%1» — это каталог, а не файл. Выберите файл.").arg(absolute));
    if (!info.isFile())
        throw Exception(
            QStringLiteral("«%1» — не обычный файл (устройство, канал или сокет). Выберите обычный файл.").arg(absolute));
    return absolute;
}

// The local files a drag carries; none when anything else is among them.
QStringList DroppedFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        files << url.toLocalFile();
    }
    return files;
}

} // namespace

void TForm1::OpenFiles(const QStringList& paths)
{
    QStringList inputs;
    for (const QString& path : paths)
        inputs << CheckedInput(path);
    if (inputs.isEmpty())
        return;
    // The order the open dialog would list them in.
    std::stable_sort(inputs.begin(), inputs.end(), NaturalLess);
    OpenDialog1->Files = inputs;
    if (inputs.size() == 1)
        SplitSetUp();
    else
        JoinSetUp();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    // While a job runs the menu is disabled, and so is a drop.
    if (N1->isEnabled() && !DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (N1->isEnabled() && !DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QStringList files = DroppedFiles(event->mimeData());
    if (!N1->isEnabled() || files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The set-up opens modal dialogs: it runs once the drop itself is over.
    QTimer::singleShot(0, this, [this, files] { Application().Guard([&] { OpenFiles(files); }); });
}
