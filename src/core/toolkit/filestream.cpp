#include "toolkit/filestream.h"
#include "toolkit/folder.h"

#include "toolkit/exceptions.h"

#include <QDir>
#include <QHash>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// No error code tells that a file is shorter than the job expected it to be.
const char* const EndedEarly = "файл закончился раньше, чем ожидалось";

} // namespace

const char* const TemporaryPrefix = ".tarmina-";

namespace {

constexpr int TokenLength = 16;
constexpr int CheckLength = 8;

// What no name a user gives carries by chance: a check of the rest of the name (FNV-1a, cheap
// beside the file calls of a part; nobody is kept out by it, only mistakes are).
QString TemporaryCheck(const QString& token, int64_t number)
{
    uint32_t hash = 2166136261u;
    const auto mix = [&hash](QStringView text) {
        for (const QChar c : text)
            hash = (hash ^ c.unicode()) * 16777619u;
    };
    mix(u"tarmina temporary ");
    mix(token);
    mix(u"-");
    mix(QString::number(number));
    return QStringLiteral("%1").arg(hash, CheckLength, 16, QLatin1Char('0'));
}

bool LowerHex(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

} // namespace

QString NewTemporaryToken()
{
    return QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), TokenLength, 16, QLatin1Char('0'));
}

QString TemporaryName(const QString& token, int64_t number)
{
    return QLatin1String(TemporaryPrefix) + token + QLatin1Char('-') + QString::number(number) + QLatin1Char('-') +
           TemporaryCheck(token, number) + QLatin1String(".tmp");
}

// By hand, not by a pattern: a regular expression's JIT state kept by a worker thread holds up the
// process's end on Windows (seen under wine).
QString TemporaryToken(const QString& name)
{
    const QLatin1String prefix(TemporaryPrefix), suffix(".tmp");
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return QString();
    const QStringView middle = QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    const qsizetype first = middle.indexOf(QLatin1Char('-')), last = middle.lastIndexOf(QLatin1Char('-'));
    if (first != TokenLength || last <= first + 1 || middle.size() - last - 1 != CheckLength)
        return QString();
    const QStringView token = middle.left(first), number = middle.mid(first + 1, last - first - 1);
    bool isNumber = false;
    const qlonglong value = number.toLongLong(&isNumber);
    if (!LowerHex(token) || !isNumber || value < 0 || QString::number(value) != number)
        return QString();
    const QString tokenText = token.toString();
    return middle.mid(last + 1) == TemporaryCheck(tokenText, value) ? tokenText : QString();
}

void RemoveLeftTemporaries(TFolder& folder, const QSet<FileIdentity>& given)
{
    // A set still being written is held through its first name, which keeps all of its names; a
    // first name of ours that nobody holds vouches for the rest, which carry no mark of their own.
    QHash<QString, QStringList> byToken;
    for (const QString& name : folder.Names())
        if (const QString token = TemporaryToken(name); !token.isEmpty())
            byToken[token].append(name);
    for (auto set = byToken.cbegin(); set != byToken.cend(); ++set) {
        const QString anchor = TemporaryName(set.key(), 0);
        const TFolder::Left left = set.value().contains(anchor) ? folder.LeftAt(anchor) : TFolder::Left::NotOurs;
        if (left == TFolder::Left::Held)
            continue;
        for (const QString& name : set.value())
            folder.RemoveLeft(name, given, left == TFolder::Left::Ours);
    }
}

void RemoveLeftTemporaries(const QString& folder, const QSet<FileIdentity>& given)
{
    // A folder that cannot be opened holds nothing of ours to remove: the job says why it fails.
    try {
        TFolder open(folder);
        RemoveLeftTemporaries(open, given);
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
