/*
 * Names the file in the failures a stream raises, and works on path text: the bare name and the
 * native separators.
 */
#include "toolkit/filestream.h"

#include "toolkit/exceptions.h"

#include <QDir>

#include <algorithm>

namespace {

// No error code tells that a file is shorter than the job expected it to be.
const char* const EndedEarly = "файл закончился раньше, чем ожидалось";

} // namespace

void TFileStream::RaiseReadError(int error) const
{
    // An error of 0 means no system call failed, so the early-end text takes the place of the
    // system's reason.
    RaiseStreamReadError(FileFailure(fileName_, error ? SystemReason(error) : QString::fromUtf8(EndedEarly)));
}

void TFileStream::RaiseWriteError(int error) const
{
    RaiseStreamWriteError(FileFailure(fileName_, SystemReason(error)));
}

void TFileStream::RaiseInOutError(int error) const
{
    throw EInOutError(SystemReason(error), FileFailure(fileName_, SystemReason(error)));
}

QString BareName(const QString& path)
{
    qsizetype last = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    last = std::max(last, path.lastIndexOf(QLatin1Char('\\')));
#endif
    // With no separator last is -1, so mid(0) keeps the whole name; "/tmp/a.bin" gives 4 and
    // "a.bin".
    return path.mid(last + 1);
}

QString NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}
