#include "toolkit/dialogs.h"

#include "toolkit/controls.h"
#include "toolkit/paths.h"
#include "toolkit/naturalorder.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QAbstractItemView>
#include <QFileSystemModel>
#include <QItemSelection>
#include <QLineEdit>
#include <QHash>
#include <QHeaderView>
#include <QTreeView>
#include <QStyle>
#include <QMimeDatabase>
#include <QMutex>
#include <QScreen>
#include <QLocale>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// Directories first, then names in natural order. Sizes and dates are in Russian, as the rest of
// the window: Qt's model writes them in the system's language.
class NaturalOrderProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (files && role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3)) {
            const QModelIndex source = mapToSource(index);
            static const QLocale russian(QLocale::Russian, QLocale::Russia);
            if (index.column() == 3)
                return russian.toString(files->lastModified(source), QLocale::ShortFormat);
            if (!files->isDir(source))
                return russian.formattedDataSize(files->size(source));
        }
        return QSortFilterProxyModel::data(index, role);
    }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override
    {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (files && left.column() == 0) {
            const bool leftDir = files->isDir(left), rightDir = files->isDir(right);
            if (leftDir != rightDir)
                return leftDir;
            return NaturalLess(files->fileName(left), files->fileName(right));
        }
        return QSortFilterProxyModel::lessThan(left, right);
    }
};

// A file's type, as the dialog's details show it, from its name's ending, looked up once per
// ending: Qt's own provider asks the type database of every file as it is listed, on the UI
// thread, and reads the files whose name does not say, which stalls the dialog for seconds in a
// directory of thousands of parts. Called from the dialog's reading thread too.
class TypeByName : public QFileIconProvider {
public:
    QString type(const QFileInfo& info) const override
    {
        if (!info.isFile())
            return QFileIconProvider::type(info);
        const QString ending = info.completeSuffix();
        const QMutexLocker lock(&mutex_);
        auto known = types_.constFind(ending);
        if (known == types_.cend())
            known = types_.insert(ending, QMimeDatabase()
                                              .mimeTypeForFile(QStringLiteral("x.") + ending, QMimeDatabase::MatchExtension)
                                              .comment());
        return *known;
    }
    // Every type named so far.
    QStringList Named() const
    {
        const QMutexLocker lock(&mutex_);
        return types_.values();
    }

private:
    mutable QMutex mutex_;
    mutable QHash<QString, QString> types_;
};

// The names in a file dialog's name field, as Qt reads them: one name, or several in quotes.
QStringList NamesIn(const QString& text)
{
    if (!text.contains(QLatin1Char('"')))
        return text.isEmpty() ? QStringList() : QStringList{text};
    QStringList names;
    const QStringList tokens = text.split(QLatin1Char('"'));
    for (qsizetype i = 1; i < tokens.size(); i += 2)
        names << tokens[i];
    return names;
}

// On Windows, Explorer's own dialog (Qt's native one), unless the application asked for Qt's
// (the tests do, to answer it). Elsewhere, and then, Qt's own dialog, listing names in natural
// order like the rest of the program, and taking every name the user types. Qt 6.4 marks typed
// names in the list by the file model's own rows, which a sorting proxy does not share: each key
// unmarked the names typed before, and the dialog returned what stayed marked, one name of three.
// Here the typed names are marked through the proxy. Whoever wrote last has the say: names typed
// (or pasted) into the field are what the dialog returns, files marked in the list after that
// are. The field holds any number of names: at its default limit of 32 767 characters a
// select-all of a few thousand files was cut short. `types` outlives the dialog, whose reading
// thread asks it until it has gone.
class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* owner, FileMode mode, AcceptMode accept, TypeByName& types)
        : QFileDialog(owner, QString(), TFileDialog::StartFolder())
    {
        setFileMode(mode);
        setAcceptMode(accept);
#ifdef Q_OS_WIN
        if (!QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs))
            return;
#endif
        setOption(QFileDialog::DontUseNativeDialog);
        setIconProvider(&types);
        types_ = &types;
        setSizeGripEnabled(true);
        order_ = new NaturalOrderProxy(this);
        setProxyModel(order_);
        order_->sort(0, Qt::AscendingOrder);
        name_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        list_ = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        files_ = qobject_cast<QFileSystemModel*>(order_->sourceModel());
        if (name_ && list_ && files_) {
            name_->setMaxLength(std::numeric_limits<int>::max());
            // Qt's own slot exists by this name in the Qt this was written for; where it is gone Qt
            // warns, and so do we, since then both may mark.
            if (!disconnect(name_, SIGNAL(textChanged(QString)), this, SLOT(_q_autoCompleteFileName(QString))))
                qWarning("tarmina: the file dialog's completion of typed names could not be replaced");
            connect(name_, &QLineEdit::textChanged, this, &FileDialog::MarkTyped);
            connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
                if (!marking_)
                    typed_ = false;
            });
            // The types are known once a folder is read: where their column grew, so does the dialog.
            connect(files_, &QFileSystemModel::directoryLoaded, this, [this] {
                if (FitColumns() > 0 && isVisible())
                    FitInScreen();
            });
        }
    }

protected:
    // Qt's own size for the dialog is larger than a small or scaled screen (1272 × 824 pixels at
    // twice the scale): the dialog is made to fit in the screen's free area, and the user may
    // still resize it.
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (order_)
            FitInScreen();
    }

    // Wider by what the columns need, and within the screen's room.
    void FitInScreen()
    {
        QScreen* shownOn = screen();
        if (!shownOn)
            return;
        if (const int more = FitColumns(); more > 0)
            resize(width() + more, height());
        const QRect available = shownOn->availableGeometry();
        const QSize room = available.size() - (frameGeometry().size() - size());
        if (width() > room.width() || height() > room.height()) {
            setMinimumSize(minimumSize().boundedTo(room));
            resize(size().boundedTo(room));
        }
        move(FittedPosition(frameGeometry(), available));
    }

public:
    void accept() override
    {
        // Qt returns the marked names whenever any are marked: where the user's latest word is the
        // field's, the marks go, and Qt then checks and returns the field's names, a name that is
        // not there included (it says so).
        if (name_ && list_ && typed_ && !name_->text().isEmpty())
            list_->selectionModel()->clearSelection();
        QFileDialog::accept();
    }

private:
    // Qt sizes the details' columns for English ("128.88 GB", "mp3Folder", "10/29/81 02:02PM"):
    // the Russian sizes, types and dates were cut. Each column is made as wide as its heading
    // and the widest text it can show (the types: those named so far, one per ending); never
    // narrower than the user left it. Gives how much wider the list would have to be to show
    // every column whole.
    int FitColumns()
    {
        auto* details = findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!details || !types_)
            return 0;
        static const QLocale russian(QLocale::Russian, QLocale::Russia);
        QStringList sizes{russian.formattedDataSize(1023)};
        for (qint64 unit = qint64{1} << 20; unit <= qint64{1} << 50; unit <<= 10)
            sizes << russian.formattedDataSize(unit - 1); // "1 024,00 КиБ", the widest of each unit
        const QStringList dates{russian.toString(QDateTime(QDate(2088, 12, 28), QTime(20, 58)), QLocale::ShortFormat)};
        QStringList types = types_->Named();
        types << types_->type(QFileInfo(directory().absolutePath()));
        const QFontMetrics metrics(details->font());
        // The room an item's text has less than its cell: the focus frame's margins, either side.
        const int padding = 2 * (details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 1);
        QHeaderView* header = details->header();
        const std::array<std::pair<int, const QStringList*>, 3> columns{{{1, &sizes}, {2, &types}, {3, &dates}}};
        for (const auto& [column, texts] : columns) {
            int needed = header->sectionSizeHint(column);
            for (const QString& text : *texts)
                needed = std::max(needed, metrics.horizontalAdvance(text) + padding);
            if (header->sectionSize(column) < needed)
                header->resizeSection(column, needed);
        }
        return header->length() - details->viewport()->width();
    }

    // While the user types, the names that exist are the ones marked in the list.
    void MarkTyped(const QString& text)
    {
        if (!name_->hasFocus())
            return; // the list's marks wrote the field
        typed_ = true;
        QItemSelection marks;
        // Network paths are not looked up as they are typed.
        if (!text.startsWith(QLatin1String("//")) && !text.startsWith(QLatin1Char('\\'))) {
            const QDir here = directory();
            for (const QString& name : NamesIn(text)) {
                const QModelIndex file = files_->index(QDir::fromNativeSeparators(here.absoluteFilePath(name)));
                if (file.isValid() && !files_->isDir(file)) {
                    const QModelIndex row = order_->mapFromSource(file);
                    marks.select(row, row);
                }
            }
        }
        marking_ = true;
        list_->selectionModel()->select(marks, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        marking_ = false;
    }

    // The field's text was last written by the user, not by the list's marks.
    bool typed_ = false;
    // The marks being made are the typed names', not the user's in the list.
    bool marking_ = false;
    // None in the system's dialog.
    NaturalOrderProxy* order_ = nullptr;
    QLineEdit* name_ = nullptr;
    QAbstractItemView* list_ = nullptr;
    QFileSystemModel* files_ = nullptr;
    TypeByName* types_ = nullptr;
};

// The folder the user last chose a file in, under the user's own settings (an INI file, the same
// on every platform).
QSettings Remembered()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tarmina"), QStringLiteral("tarmina"));
}

const QString LastFolderKey = QStringLiteral("dialogs/lastFolder");

} // namespace

QString TFileDialog::StartFolder()
{
    const QString last = Remembered().value(LastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
#ifdef Q_OS_WIN
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
#endif
    return QDir::homePath();
}

void TFileDialog::UseFolder(const QString& folder)
{
    Remembered().setValue(LastFolderKey, QDir::cleanPath(QDir::fromNativeSeparators(folder)));
}

bool TFileDialog::Execute()
{
    Files.clear();
    const bool chosen = Run();
    if (chosen)
        UseFolder(QFileInfo(QDir::fromNativeSeparators(Files.first())).absolutePath());
    return chosen;
}

bool TOpenDialog::Run()
{
    TypeByName types;
    FileDialog dialog(owner_, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, types);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QStringList chosen = dialog.selectedFiles();
    // Files chosen together in the list come in its order, which is already natural.
    if (!std::is_sorted(chosen.begin(), chosen.end(), NaturalLess))
        std::stable_sort(chosen.begin(), chosen.end(), NaturalLess);
    for (const QString& file : chosen)
        Files << NativePath(file);
    return !Files.isEmpty();
}

bool TSaveDialog::Run()
{
    TypeByName types;
    FileDialog dialog(owner_, QFileDialog::AnyFile, QFileDialog::AcceptSave, types);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    dialog.setDefaultSuffix(DefaultSuffix);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    Files = QStringList{NativePath(chosen.first())};
    return true;
}
