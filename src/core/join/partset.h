#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// What a join makes of inputs that are the parts of one file.

// The inputs in the order they are joined: where every one is a part of the same file, by the
// parts' numbers, wherever each lies (a number given twice keeps its places); otherwise by file
// name in natural order, then by folder, as the open dialog lists one folder.
QStringList JoinOrder(const QStringList& paths);

// What keeps `paths`, the parts of `bareName` in join order, from being the whole set a split of
// that file made: one Russian sentence for each fault (the set not starting at 0, numbers missing,
// a number given twice, a part whose size does not fit the others, higher parts beside them that
// were not chosen); none for a whole set.
QStringList SetFaults(const QStringList& paths, const QString& bareName);

// "21 часть", "2 части", "5 частей".
QString PartsCount(int64_t count);

// The folder of a path with its last separator: C:\Data\ of C:\Data\film.avi.
QString FolderOf(const QString& path);
