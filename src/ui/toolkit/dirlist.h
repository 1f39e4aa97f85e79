#pragma once

#include <QComboBox>
#include <QListWidget>
#include <functional>

// A directory tree list: the root and each directory down to the current one's parent, the
// current directory, then its subdirectories, each one level deeper. One click highlights, a
// double click opens. By keyboard the arrows highlight, Right or Space opens the highlighted
// directory and Left or Backspace the current one's parent, as in Explorer's folder tree.
class TDirectoryListBox : public QListWidget {
public:
    explicit TDirectoryListBox(QWidget* parent);

    // The list is rebuilt for the directory, which becomes the highlighted item; for one that is
    // gone (its volume taken away), the closest ancestor that still exists.
    void SetDirectory(const QString& path);
    const QString& Directory() const { return directory_; }
    // Only the root keeps a trailing separator.
    QString HighlightedPath() const;

    std::function<void(const QString&)> OnDirectoryChange;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddItem(const QString& text, const QString& path, int level, const QIcon& icon);
    QString directory_;
};

// How the drive selector names a volume: its root, and its label where it has one ("D:\\ [Фильмы]").
QString DriveText(const QString& root, const QString& label);

// The volumes of the system by their mount points, with their labels; choosing one opens it in the linked list.
// The list is made afresh whenever it is shown or dropped down, so a volume mounted meanwhile
// (a USB stick) is there and one taken away is not.
class TDriveComboBox : public QComboBox {
public:
    explicit TDriveComboBox(QWidget* parent);
    void Link(TDirectoryListBox* list);
    // Selects the volume that holds the path.
    void SelectVolumeOf(const QString& path);
    void showPopup() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The volumes as they are now, the one of the linked list's directory selected.
    void Refresh();
    void ListVolumes();
    TDirectoryListBox* list_ = nullptr;
};
