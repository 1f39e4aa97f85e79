#include "split/parts.h"

#include "toolkit/convert.h"
#include "toolkit/exceptions.h"
#include "toolkit/folder.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <limits>

namespace {

constexpr int64_t LargestPartSize = std::numeric_limits<int32_t>::max();
// What a POSIX file system holds: a name of 255 bytes, a path of 4095.
constexpr qsizetype NameMax = 255;
constexpr qsizetype PathMax = 4095;

int64_t UnitFactor(TSizeUnit unit)
{
    switch (unit) {
    case TSizeUnit::Bytes: return 1;
    case TSizeUnit::KBytes: return 1024;
    case TSizeUnit::MBytes: return 1024 * 1024;
    }
    return 1;
}

// A part already there is replaced by a rename: it may be neither the source (whose name it would
// take) nor a symbolic link, which could lead anywhere (in a shared directory, to a file of the
// user's that someone else chose), nor what a rename cannot replace.
void CheckExistingPart(const TFolder& folder, const QString& name, const FileIdentity& source)
{
    const std::optional<TEntry> entry = folder.Look(name);
    if (!entry)
        return;
    const QString part = folder.Path() + name;
    if (entry->kind == TEntry::Link ? IdentityOf(part) == source : entry->identity == source)
        RaisePartIsTheSource(part);
    if (entry->kind == TEntry::Link)
        throw Exception(QStringLiteral("Часть «%1» — символическая ссылка, а части по ссылкам не записываются. "
                                       "Разрезание остановлено, файлы не изменены; удалите ссылку или выберите "
                                       "другой каталог.")
                            .arg(part));
    if (entry->kind == TEntry::Directory)
        throw Exception(QStringLiteral("На месте части «%1» — каталог. Разрезание не начато, файлы не изменены; "
                                       "выберите другой каталог.")
                            .arg(part));
    // A pipe, a socket or a device takes no part's place: the job would wait on it, or write to it.
    if (entry->kind == TEntry::Other)
        throw Exception(NotARegularFile(part) +
                        QStringLiteral(" Разрезание остановлено, файлы не изменены; выберите другой каталог."));
    if (const QString why = folder.WhyNotReplaced(name); !why.isEmpty())
        throw Exception(QStringLiteral("Часть «%1» нельзя заменить: %2. Разрезание не начато, файлы не изменены; "
                                       "выберите другой каталог.")
                            .arg(part, why));
}

} // namespace

int64_t PartSizeOf(TSizeUnit unit, const QString& text)
{
    const int64_t size = static_cast<int64_t>(StrToInt(text)) * UnitFactor(unit);
    if (size < 1 || size > LargestPartSize)
        throw Exception(QStringLiteral("Недопустимый размер частей: %1. Размер частей должен быть от 1 до "
                                       "2147483647 байт (не более 2097151 Кбайт или 2047 Мбайт).")
                            .arg(text.trimmed()));
    return size;
}

int64_t PartCount(int64_t size, int64_t partSize)
{
    return size / partSize + (size % partSize != 0 ? 1 : 0);
}

QString PartName(const QString& targetDir, int32_t partNo, const QString& bareName)
{
    return targetDir + IntToStr(partNo) + QLatin1Char('_') + bareName;
}

int64_t PartNumberOf(const QString& name, const QString& bareName, Qt::CaseSensitivity cs)
{
    const QString suffix = QLatin1Char('_') + bareName;
    if (bareName.isEmpty() || !name.endsWith(suffix, cs))
        return -1;
    const QString number = name.left(name.size() - suffix.size());
    bool isNumber = false;
    const qlonglong partNo = number.toLongLong(&isNumber);
    const bool written = isNumber && partNo >= 0 && partNo <= INT32_MAX && IntToStr(partNo) == number;
    return written ? partNo : -1;
}

QStringList PartsFrom(const QString& targetDir, const QString& bareName, int64_t first, int64_t last,
                      Qt::CaseSensitivity cs)
{
    QMap<int64_t, QString> found;
    // A link at a part's name is no file to replace: the job refuses it.
    for (const QString& name : QDir(targetDir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks))
        if (const int64_t number = PartNumberOf(name, bareName, cs); number >= first && number < last)
            found.insert(number, name);
    return found.values();
}

QString SourceNameOfParts(const QStringList& paths)
{
    if (paths.isEmpty())
        return QString();
    const QString first = BareName(paths.first());
    const QString bareName = first.mid(first.indexOf(QLatin1Char('_')) + 1);
    for (const QString& path : paths)
        if (PartNumberOf(BareName(path), bareName) < 0)
            return QString();
    return bareName;
}

QString SplitEndMessage(const QString& targetDir)
{
    return QStringLiteral("Файл разрезан!\r\nЧасти файла в каталоге: ") + targetDir;
}

// Every part name this job will form fits, the longest one being the highest number's, and is one
// that the platform's own programs can handle: the names differ only in their numbers.
void CheckPartNames(const SplitJob& job, int32_t highestPartNo)
{
    const QString first = PartName(job.TargetDir, 0, job.BareName);
    if (!PlatformHandlesName(first))
        throw Exception(QStringLiteral("Имя части «%1» недопустимо в Windows: имя файла не может оканчиваться точкой "
                                       "или пробелом и не может быть именем устройства (CON, NUL, COM1 и т. п.). "
                                       "Переименуйте файл.")
                            .arg(first));
    const QString longest = PartName(job.TargetDir, highestPartNo, job.BareName);
    if (QFile::encodeName(BareName(longest)).size() > NameMax || QFile::encodeName(longest).size() > PathMax)
        throw Exception(QStringLiteral("Имя части «%1» слишком длинное: имя файла может занимать не более %2 байт, "
                                       "полный путь — не более %3 байт. Выберите другой каталог или "
                                       "переименуйте файл.")
                            .arg(longest)
                            .arg(NameMax)
                            .arg(PathMax));
}

// A part that is the source itself (a link in the target directory) is never cut.
[[noreturn]] void RaisePartIsTheSource(const QString& part)
{
    throw Exception(QStringLiteral("Часть «%1» — это сам исходный файл. Разрезание остановлено, "
                                   "исходный файл не изменён.")
                        .arg(part));
}

// Checked before the first part is made, so a refused job leaves no parts behind. The target
// directory is read once, and only the names that are part names of this job are looked up, so a
// job of many parts costs no more. Case is ignored in that choice: on a volume that ignores it (a
// FAT stick) the names are the same files.
QSet<int64_t> ExistingParts(const SplitJob& job, int64_t parts, const FileIdentity& source, TFolder& folder)
{
    QSet<int64_t> existing;
    QStringList named;
    for (const QString& name : folder.Names()) {
        const int64_t partNo = PartNumberOf(name, job.BareName, Qt::CaseInsensitive);
        if (partNo < 0 || partNo >= parts)
            continue;
        CheckExistingPart(folder, name, source);
        existing.insert(partNo);
        named.append(name);
    }
    if (!existing.isEmpty() && !job.ReplaceParts)
        throw Exception(QStringLiteral("В каталоге «%1» уже есть файлы с именами частей (%2). Разрезание не начато, "
                                       "файлы не изменены.")
                            .arg(job.TargetDir, NamedRange(named)));
    return existing;
}

QString NamedRange(QStringList names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return PartNumberOf(a, a.mid(a.indexOf(QLatin1Char('_')) + 1)) < PartNumberOf(b, b.mid(b.indexOf(QLatin1Char('_')) + 1));
    });
    return names.size() == 1 ? names.first() : names.first() + QStringLiteral(" … ") + names.last();
}

void CheckRoom(const TFolder& folder, int64_t needed, const QString& what, const QString& job)
{
    const int64_t free = folder.FreeBytes();
    if (free >= 0 && free < needed)
        throw Exception(QStringLiteral("Для %1 нужно %2 байт, а на томе каталога «%3» свободно только %4 байт. %5 не "
                                       "начато, файлы не изменены; освободите место или выберите другой каталог.")
                            .arg(what)
                            .arg(needed)
                            .arg(folder.Path())
                            .arg(free)
                            .arg(job));
}

void CheckNameTaken(const TFolder& folder, const QString& name, const QString& named, const QString& job,
                    const QString& instead)
{
    const QStringList refused = folder.RefusedCharacters(name);
    if (refused.isEmpty())
        return;
    QStringList shown;
    for (const QString& character : refused) {
        const char32_t code = character.toUcs4().value(0);
        const bool visible = character.size() > 0 && QChar::isPrint(code) && !QChar::isSpace(code);
        shown << (visible ? QStringLiteral("«%1»").arg(character)
                          : QStringLiteral("U+%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper());
    }
    const QString characters = refused.size() == 1
                                   ? QStringLiteral("символ %1, а он есть").arg(shown.first())
                                   : QStringLiteral("символы %1, а они есть").arg(shown.join(QStringLiteral(", ")));
    throw Exception(QStringLiteral("Том каталога «%1» не принимает в именах файлов %2 в имени %3. %4 не начато, файлы "
                                   "не изменены; %5.")
                        .arg(folder.Path(), characters, named, job, instead));
}
