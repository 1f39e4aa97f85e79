#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// The Linux bench's set-up: the directories it works in, and the state every run starts from.
namespace bench {

// A bench directory under `base`, removed when it goes and also when the bench is interrupted
// (see RemoveWorkDirsOnSignals).
class WorkDir {
public:
    explicit WorkDir(const QString& base);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    bool IsValid() const { return dir_.isValid(); }
    QString FilePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    int slot_;
};

// An interrupt (INT, TERM, HUP) removes every work directory before the bench leaves.
void RemoveWorkDirsOnSignals();
// Removes them now: for a bench that must stop at once.
void RemoveWorkDirs();

// What the run before left to write back goes to the disk first, so that no run pays for it; then
// `warm` bytes of memory, what the run will need, are touched and given back.
void Settle(qint64 warm);

// `dir` made anew, empty.
void Clear(const QString& dir);

} // namespace bench
