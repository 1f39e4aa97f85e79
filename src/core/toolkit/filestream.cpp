#include "toolkit/filestream.h"

#include "toolkit/exceptions.h"

#include <QDir>

#include <algorithm>

namespace {

// No error code tells that a file is shorter than the job expected it to be.
const char* const EndedEarly = "файл закончился раньше, чем ожидалось";

} // namespace

const char* const TemporaryPrefix = ".tarmina-";

// By hand, not by a name filter: a filter compiles a pattern, whose JIT state kept by a worker
// thread holds up the process's end on Windows (seen under wine).
bool IsTemporaryName(const QString& name)
{
    return name.startsWith(QLatin1String(TemporaryPrefix)) && name.endsWith(QLatin1String(".tmp"));
}

bool TFolder::HeldNothingAt(const QString& name)
{
    if (!readable_)
        return false;
    if (!folded_) {
        folded_.emplace();
        for (const QString& held : Names())
            folded_->insert(held.toCaseFolded());
    }
    return !folded_->contains(name.toCaseFolded());
}

void RemoveLeftTemporaries(const QString& folder)
{
    // A folder that cannot be opened holds nothing of ours to remove: the job says why it fails.
    try {
        TFolder open(folder);
        RemoveLeftTemporaries(open);
    } catch (const Exception&) {
    }
}

void RaiseLinkAtName(const QString& path)
{
    throw EInOutError(QStringLiteral("«%1» — символическая ссылка: по ссылке файл не записывается. Уберите ссылку или "
                                     "выберите другое место; файлы по ссылке не изменены.")
                          .arg(path));
}

QString NotARegularFile(const QString& path)
{
    return QStringLiteral("«%1» — не обычный файл (устройство, канал или сокет).").arg(path);
}

void TFileStream::ReadBuffer(void* buffer, int64_t count)
{
    auto* at = static_cast<char*>(buffer);
    while (count > 0) {
        int error = 0;
        const int64_t got = ReadSome(at, count, error);
        if (got <= 0)
            RaiseReadError(got < 0 ? error : 0);
        at += got;
        count -= got;
        position_ += got;
    }
}

void TFileStream::WriteBuffer(const void* buffer, int64_t count)
{
    const auto* at = static_cast<const char*>(buffer);
    int64_t written = 0;
    while (written < count) {
        int error = 0;
        const int64_t put = WriteSome(at + written, count - written, error);
        if (put <= 0) {
            // All or nothing: a write cut short leaves no piece of it behind.
            if (written > 0)
                Unwrite(written);
            RaiseWriteError(error);
        }
        written += put;
        position_ += put;
    }
}

void TFileStream::RaiseReadError(int error) const
{
    RaiseStreamReadError(FileFailure(fileName_, error ? SystemReason(error) : QString::fromUtf8(EndedEarly)));
}

void TFileStream::RaiseWriteError(int error) const
{
    RaiseStreamWriteError(FileFailure(fileName_, SystemReason(error)));
}

void TFileStream::RaiseInOutError(int error) const
{
    throw EInOutError(SystemReason(error), FileNamed(fileName_));
}

QString BareName(const QString& path)
{
    qsizetype last = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    last = std::max(last, path.lastIndexOf(QLatin1Char('\\')));
#endif
    return path.mid(last + 1);
}

bool WindowsHandlesName(const QString& name)
{
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    // A device keeps its name whatever extension follows, and blanks before the dot do not count.
    QString stem = name.left(name.indexOf(QLatin1Char('.'))).toUpper();
    while (stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    if (stem == QLatin1String("CON") || stem == QLatin1String("PRN") || stem == QLatin1String("AUX") ||
        stem == QLatin1String("NUL"))
        return false;
    // COM and LPT with one digit, the superscript ones included.
    const bool port = stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")));
    const QChar digit = port ? stem.back() : QChar();
    return !(port && ((digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0xB9) ||
                      digit == QChar(0xB2) || digit == QChar(0xB3)));
}

bool PlatformHandlesName(const QString& path)
{
#ifdef Q_OS_WIN
    return WindowsHandlesName(BareName(path));
#else
    Q_UNUSED(path);
    return true;
#endif
}

QString NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString CleanNativePath(const QString& path)
{
    return NativePath(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}
