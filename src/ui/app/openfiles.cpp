#include "app/mainform.h"

#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/exceptions.h"
#include "toolkit/paths.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>


QString CheckedInput(const QString& path)
{
    if (QFileInfo(path).isRelative())
        if (const std::optional<QString> gone = GoneWorkingFolder())
            throw Exception(QStringLiteral("Имя «%1» задано относительно рабочего каталога «%2», а этого каталога "
                                           "больше нет. Укажите полный путь к файлу.")
                                .arg(path, *gone));
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const QString absolute = CleanNativePath(info.absoluteFilePath());
    if (!info.exists())
        throw Exception(QStringLiteral("Файл «%1» не найден.").arg(absolute));
    if (info.isDir())
        throw Exception(QStringLiteral("«%1» — это каталог, а не файл. Выберите файл.").arg(absolute));
    if (!RegularFileAt(absolute))
        throw Exception(NotARegularFile(absolute) + QStringLiteral(" Выберите обычный файл."));
    return absolute;
}

void CheckChosenInputs(const QStringList& files)
{
    // A regular file passes at the cost of one look: thousands of parts come through here on the
    // window's thread. Only one that does not pass is looked at again, for the words that fit it.
    for (const QString& file : files)
        if (!RegularFileAt(file))
            CheckedInput(file);
}

void CheckNameSurvives(const QByteArray& bytes)
{
    const QString name = QFile::decodeName(bytes);
    if (QFile::encodeName(name) != bytes)
        throw Exception(QStringLiteral("Имя «%1» не передать системе без искажения: в нём есть байты не в кодировке "
                                       "UTF-8. Файл не открыт; переименуйте его.")
                            .arg(name));
}

namespace {

// The local files a drag carries; none when anything else is among them, or while a job runs
// (the menu is disabled then, and so is a drop).
QStringList DroppedFiles(const QDropEvent* event, const QAction* menu)
{
    QStringList files;
    const QMimeData* data = event->mimeData();
    if (!menu->isEnabled() || !data || !data->hasUrls())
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
    OpenDialog1->Files = inputs;
    // Chosen elsewhere, but chosen: the dialogs open in their folder next (a join's, where the
    // first one it joins lies: its set-up orders them).
    if (inputs.size() == 1)
        TFileDialog::UseFolder(QFileInfo(QDir::fromNativeSeparators(inputs.first())).absolutePath());
    // The files came from another program, which is still in front: the window comes forward
    // first, so the chooser or the dialog opens over it, and takes the keyboard back after them.
    raise();
    activateWindow();
    if (inputs.size() == 1)
        SplitSetUp();
    else
        JoinSetUp();
    raise();
    activateWindow();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedFiles(event, N1).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event)
{
    if (!DroppedFiles(event, N1).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QStringList files = DroppedFiles(event, N1);
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The address carries the name's own bytes.
    QList<QByteArray> names;
    for (const QUrl& url : event->mimeData()->urls())
        names << QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // The set-up opens modal dialogs: it runs once the drop itself is over.
    QTimer::singleShot(0, this, [this, files, names] {
        Application().Guard([&] {
            for (const QByteArray& name : names)
                CheckNameSurvives(name);
            OpenFiles(files);
        });
    });
}
