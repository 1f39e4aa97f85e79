#include "toolkit/dirlist.h"

#include "toolkit/controls.h"

#include "toolkit/paths.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QKeyEvent>
#include <QMap>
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

QString DriveText(const QString& root, const QString& label)
{
    // With several sticks and disks the letters alone do not tell which is which.
    return label.isEmpty() ? NativePath(root) : QStringLiteral("%1 [%2]").arg(NativePath(root), label);
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent)
    : QListWidget(parent)
{
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        SetDirectory(item->data(PathRole).toString());
    });
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool plain = PlainKey(event);
    if (plain && (key == Qt::Key_Right || key == Qt::Key_Space) && currentItem()) {
        SetDirectory(currentItem()->data(PathRole).toString());
        return;
    }
    if (plain && (key == Qt::Key_Left || key == Qt::Key_Backspace)) {
        if (!QDir(directory_).isRoot())
            SetDirectory(QFileInfo(directory_).path());
        return;
    }
    QListWidget::keyPressEvent(event);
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
    while (!QFileInfo(dir).isDir() && !QDir(dir).isRoot())
        dir = QFileInfo(dir).path();
    // A drive that has gone gives way to the system's own.
    if (!QFileInfo(dir).isDir())
        dir = QDir::rootPath();
    directory_ = dir;
    clear();

    QStyle* style = QApplication::style();
    const QIcon open = style->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style->standardIcon(QStyle::SP_DirClosedIcon);
    const QIcon current = style->standardIcon(QStyle::SP_DirLinkOpenIcon);

    // The root of the directory's own drive ("/", or "C:/"), then every directory down to it.
    QStringList chain;
    for (QString at = dir;; at = QFileInfo(at).path()) {
        chain.prepend(at);
        if (QDir(at).isRoot() || QFileInfo(at).path() == at)
            break;
    }
    for (qsizetype depth = 0; depth < chain.size(); ++depth) {
        const QString& at = chain[depth];
        AddItem(depth == 0 ? NativePath(at) : QFileInfo(at).fileName(), at, static_cast<int>(depth),
                at == dir ? current : open);
    }
    const int level = static_cast<int>(chain.size()) - 1;
    QListWidgetItem* highlighted = item(count() - 1);

    QStringList subdirs = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(subdirs.begin(), subdirs.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
    for (const QString& name : subdirs)
        AddItem(name, prefix + name, level + 1, closed);

    setCurrentItem(highlighted);
    if (OnDirectoryChange)
        OnDirectoryChange(dir);
}

QString TDirectoryListBox::HighlightedPath() const
{
    const QListWidgetItem* item = currentItem();
    return NativePath(item ? item->data(PathRole).toString() : directory_);
}

// The volumes are listed when the selector is first needed (shown, dropped down, or asked to
// select one), not when it is made: the program's start walks no mount table.
TDriveComboBox::TDriveComboBox(QWidget* parent)
    : QComboBox(parent)
{
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (list_ && index >= 0)
            list_->SetDirectory(itemData(index).toString());
    });
}

void TDriveComboBox::Refresh()
{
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

// The list shows each volume's whole mount point and label: Qt's is as wide as the selector, a
// few letters, and cut long mount points in the middle.
void TDriveComboBox::showPopup()
{
    Refresh();
    QAbstractItemView* list = view();
    list->setTextElideMode(Qt::ElideNone);
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list) +
                          list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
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
    QMap<QString, QString> labels; // by root, in the roots' order
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady() && !IsPseudoFileSystem(volume.fileSystemType()))
            labels.insert(volume.rootPath(), volume.name());
    }
    // The root is always a volume, even where the mount table does not show it (a chroot); on
    // Windows it is the system's drive.
    if (!labels.contains(QDir::rootPath()))
        labels.insert(QDir::rootPath(), QString());
    // One icon for all: each look-up walks the icon theme.
    const QIcon drive = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (auto volume = labels.cbegin(); volume != labels.cend(); ++volume)
        addItem(drive, DriveText(volume.key(), volume.value()), volume.key());
}

void TDriveComboBox::Link(TDirectoryListBox* list)
{
    list_ = list;
    list->OnDirectoryChange = [this](const QString& dir) { SelectVolumeOf(dir); };
}

void TDriveComboBox::SelectVolumeOf(const QString& path)
{
    QString root = QStorageInfo(path).rootPath();
    // Where the mount table shows no volume for the path (a chroot, some containers), it lies on
    // the root's.
    if (root.isEmpty())
        root = QDir::rootPath();
    if (findData(root) < 0)
        ListVolumes(); // mounted since the list was made
    // The listed volume whose mount point is the longest prefix of the path's volume.
    int best = -1;
    for (int i = 0; i < count(); ++i) {
        const QString mount = itemData(i).toString();
        const QString within = mount.endsWith(QLatin1Char('/')) ? mount : mount + QLatin1Char('/');
        const bool holds = root == mount || root.startsWith(within);
        if (holds && (best < 0 || mount.size() > itemData(best).toString().size()))
            best = i;
    }
    setCurrentIndex(best);
}
