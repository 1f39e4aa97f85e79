#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

class TThread;
struct BoxSeen;

// Bytes that differ from position to position, so that a misplaced chunk shows.
QByteArray Pattern(qint64 size, int seed = 0);
void WriteBytes(const QString& path, const QByteArray& bytes);
QByteArray ReadBytes(const QString& path);
// Gives `target` the second name `link`: a symbolic link, or else a hard link.
bool MakeLink(const QString& target, const QString& link, bool symbolic);

// Creates the title and the main window once for a test program.
void CreateMainForm();
// The visible top-level windows other than the main window.
QStringList StrayWindows();

// Starts a worker (freeing itself) and waits until its body has ended, answering the end box.
struct JobOutcome {
    bool ended = false;
    QString failure; // what escaped the body
    std::shared_ptr<BoxSeen> endBox;
    QList<int> barValues; // the bar's positions in the order they were shown
    long long exchanges = 0;
};
// endStep, when given, deals with the end box instead.
JobOutcome RunJob(TThread* worker, std::function<bool(QWidget*)> endStep = {}, int timeoutMs = 60000);

// While it lives, no file of this process may grow beyond `bytes`: a write past it fails as on
// a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();

private:
    unsigned long long old_;
};

// Holds an exclusive lock on a file, as a second program would.
class LockHolder {
public:
    explicit LockHolder(const QString& path);
    ~LockHolder();

private:
    int fd_;
};
