/*
 * Provides a directory list and a volume combo box that follow each other. SetDirectory rebuilds
 * the list as the chain of ancestors, the directory itself and its subdirectories, then calls
 * OnDirectoryChange, through which a linked combo selects the matching volume. Picking a volume
 * goes the other way and calls SetDirectory with its mount point. Until Link is called, the combo
 * only lists volumes.
 */
#include "toolkit/dirlist.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

constexpr int PathRole = Qt::UserRole;
constexpr int LevelRole = Qt::UserRole + 1;
constexpr int IndentPixels = 10;
constexpr int ItemHeight = 16;

class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem shifted(option);
        // Only the left edge moves, so a level 3 item starts 30 pixels further right and keeps its
        // right edge.
        shifted.rect.setLeft(option.rect.left() + IndentPixels * index.data(LevelRole).toInt());
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize hint = QStyledItemDelegate::sizeHint(option, index);
        return {hint.width() + IndentPixels * index.data(LevelRole).toInt(), ItemHeight};
    }
};

// Mounts that hold no user files.
bool IsPseudoFileSystem(const QByteArray& type)
{
    static const QList<QByteArray> pseudo = {
        "proc", "sysfs", "devpts", "devtmpfs", "cgroup", "cgroup2", "securityfs", "pstore", "debugfs",
        "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs", "bpf", "autofs", "binfmt_misc",
        "efivarfs", "rpc_pipefs", "nsfs", "ramfs", "selinuxfs"};
    return pseudo.contains(type);
}

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent)
    : QListWidget(parent)
{
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    // SetDirectory clears the list and deletes this item, so the path is taken out as a separate
    // string first and the item is not used afterwards.
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        SetDirectory(item->data(PathRole).toString());
    });
}

void TDirectoryListBox::AddItem(const QString& text, const QString& path, int level, const QIcon& icon)
{
    auto* item = new QListWidgetItem(icon, text, this);
    item->setData(PathRole, path);
    item->setData(LevelRole, level);
}

void TDirectoryListBox::SetDirectory(const QString& path)
{
    QString dir = QDir::cleanPath(QDir(path).absolutePath());
    // Climbs to the closest existing directory: /a/b/c becomes /a if b is gone. The test for the
    // root ends the loop even if nothing can be read.
    while (!QFileInfo(dir).isDir() && dir != QLatin1String("/"))
        dir = QFileInfo(dir).path();
    directory_ = dir;
    clear();

    QStyle* style = QApplication::style();
    const QIcon open = style->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon current = style->standardIcon(QStyle::SP_DirLinkOpenIcon);

    const QStringList names = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int level = 0;
    QString at = QStringLiteral("/");
    AddItem(at, at, level, names.isEmpty() ? current : open);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // For /home/user this adds / at level 0, /home at level 1 and /home/user at level 2; the
        // subdirectories then go in at level 3.
        at = (at == QLatin1String("/") ? at : at + QLatin1Char('/')) + names[i];
        AddItem(names[i], at, ++level, i + 1 == names.size() ? current : open);
    }
    // Taken before the subdirectories are added, while the last item is still the directory
    // itself.
    QListWidgetItem* highlighted = item(count() - 1);

    QStringList subdirs = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(subdirs.begin(), subdirs.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    for (const QString& name : subdirs)
        AddItem(name, prefix + name, level + 1, closed);

    setCurrentItem(highlighted);
    // Called last, so the handler finds the list filled and the highlight set. It runs on every
    // SetDirectory, even when the directory stays the same.
    if (OnDirectoryChange)
        OnDirectoryChange(dir);
}

QString TDirectoryListBox::HighlightedPath() const
{
    const QListWidgetItem* item = currentItem();
    return item ? item->data(PathRole).toString() : directory_;
}

TDriveComboBox::TDriveComboBox(QWidget* parent)
    : QComboBox(parent)
{
    ListVolumes();
    // The activated signal comes only from the user's choice, not from setCurrentIndex, so
    // SelectVolumeOf does not lead back into SetDirectory.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (list_ && index >= 0)
            list_->SetDirectory(itemData(index).toString());
    });
}

void TDriveComboBox::Refresh()
{
    // Rebuilding the items loses the selection, so with a linked list both branches below choose
    // the volume again.
    ListVolumes();
    if (!list_)
        return;
    // A directory whose volume went away gives way to its closest existing ancestor; setting it
    // selects that one's volume.
    if (!QFileInfo(list_->Directory()).isDir())
        list_->SetDirectory(list_->Directory());
    else
        SelectVolumeOf(list_->Directory());
}

void TDriveComboBox::showPopup()
{
    Refresh();
    QComboBox::showPopup();
}

void TDriveComboBox::showEvent(QShowEvent* event)
{
    Refresh();
    QComboBox::showEvent(event);
}

void TDriveComboBox::ListVolumes()
{
    clear();
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && !IsPseudoFileSystem(volume.fileSystemType()))
            roots << volume.rootPath();
    }
    // The root is always a volume, even where the mount table does not show it (a chroot).
    roots << QStringLiteral("/");
    roots.removeDuplicates();
    std::sort(roots.begin(), roots.end());
    for (const QString& root : roots)
        addItem(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon), root, root);
}

void TDriveComboBox::Link(TDirectoryListBox* list)
{
    list_ = list;
    // Replaces any handler set before. The handler holds this combo box, which must therefore
    // exist whenever the list changes directory.
    list->OnDirectoryChange = [this](const QString& dir) { SelectVolumeOf(dir); };
}

void TDriveComboBox::SelectVolumeOf(const QString& path)
{
    const QString root = QStorageInfo(path).rootPath();
    if (findData(root) < 0)
        ListVolumes(); // mounted since the list was made
    // The listed volume whose mount point is the longest prefix of the path's volume.
    int best = -1;
    for (int i = 0; i < count(); ++i) {
        const QString mount = itemData(i).toString();
        // The added slash keeps /media/usb from claiming /media/usb2. ListVolumes always adds the
        // root, which holds every path, so best ends up as a valid index.
        const bool holds = root == mount || mount == QLatin1String("/") || root.startsWith(mount + QLatin1Char('/'));
        if (holds && (best < 0 || mount.size() > itemData(best).toString().size()))
            best = i;
    }
    setCurrentIndex(best);
}
