#include "toolkit/dialogs.h"

#include "toolkit/filestream.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHash>
#include <QMimeDatabase>
#include <QMutex>
#include <QSortFilterProxyModel>

#include <algorithm>

namespace {

qsizetype DigitRunEnd(const QString& s, qsizetype at)
{
    while (at < s.size() && s[at].isDigit())
        ++at;
    return at;
}

int CompareNatural(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = DigitRunEnd(a, i), je = DigitRunEnd(b, j);
            qsizetype is = i, js = j;
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            if (int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js)))
                return c;
            i = ie;
            j = je;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);
}

// Directories first, then names in natural order.
class NaturalOrderProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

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

private:
    mutable QMutex mutex_;
    mutable QHash<QString, QString> types_;
};

// Qt's own dialog, not the platform's, listing names in natural order like the rest of the program;
// `types` outlives the dialog, whose reading thread asks it until the dialog has gone.
void SetUp(QFileDialog& dialog, QFileDialog::FileMode mode, QFileDialog::AcceptMode accept, TypeByName& types)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&types);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(accept);
    dialog.setSizeGripEnabled(true);
    auto* order = new NaturalOrderProxy(&dialog);
    dialog.setProxyModel(order);
    order->sort(0, Qt::AscendingOrder);
}

} // namespace

bool NaturalLess(const QString& a, const QString& b)
{
    return CompareNatural(a, b) < 0;
}

bool TFileDialog::Execute()
{
    Files.clear();
    return Run();
}

bool TOpenDialog::Run()
{
    TypeByName types;
    QFileDialog dialog(owner_);
    SetUp(dialog, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, types);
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
    QFileDialog dialog(owner_);
    SetUp(dialog, QFileDialog::AnyFile, QFileDialog::AcceptSave, types);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    Files = QStringList{NativePath(chosen.first())};
    return true;
}
