/*
 * Orders the inputs of a join and, where they are parts of one file, describes in Russian what
 * keeps them from forming a whole set. Both jobs split each path into a folder and a bare name and
 * read the part number from that name. The check then gathers counts and sizes in maps keyed by
 * number, so parts are walked in ascending order and "first" in a message means the lowest number.
 */
#include "join/partset.h"

#include "split/parts.h"
#include "toolkit/convert.h"
#include "toolkit/paths.h"
#include "toolkit/naturalorder.h"

#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <numeric>

namespace {

QString Bytes(int64_t bytes)
{
    // The locale is fixed, so digit grouping matches the Russian sentences whatever the system's
    // settings; it is built once, at the first call.
    static const QLocale russian(QLocale::Russian, QLocale::Russia);
    return russian.toString(static_cast<qlonglong>(bytes)) + QLatin1Char(' ') + RussianWord(bytes, "байт", "байта", "байт");
}

QString Name(int64_t number, const QString& bareName)
{
    // With an empty folder the message shows a file name alone. The number is narrowed to 32 bits
    // here, so it must fit them.
    return QStringLiteral("«%1»").arg(PartName(QString(), static_cast<int32_t>(number), bareName));
}

} // namespace

QString PartsCount(int64_t count)
{
    return QStringLiteral("%1 %2").arg(count).arg(RussianWord(count, "часть", "части", "частей"));
}

QString FolderOf(const QString& path)
{
    // Cutting by length keeps the path's own separator: 16 characters less the 8 of film.avi leave
    // the 8 of C:\Data\.
    return path.left(path.size() - BareName(path).size());
}

QStringList JoinOrder(const QStringList& paths)
{
    // An empty name means the inputs are not parts of one file; numbers then stays empty, and that
    // selects the name order in the comparison below.
    const QString bareName = SourceNameOfParts(paths);
    QStringList names, folders;
    QList<int64_t> numbers;
    for (const QString& path : paths) {
        names << BareName(path);
        folders << FolderOf(path);
        if (!bareName.isEmpty())
            numbers << PartNumberOf(names.back(), bareName);
    }
    // Indexes are sorted rather than paths, because names, folders and numbers are parallel lists
    // looked up by the original place.
    std::vector<qsizetype> order(static_cast<size_t>(paths.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        if (!numbers.isEmpty())
            return numbers[a] < numbers[b];
        if (NaturalLess(names[a], names[b]))
            return true;
        // Neither name being less makes them equal in natural order; only then does the folder
        // decide.
        if (NaturalLess(names[b], names[a]))
            return false;
        return NaturalLess(folders[a], folders[b]);
    });
    QStringList ordered;
    ordered.reserve(paths.size());
    for (const qsizetype i : order)
        ordered << paths[i];
    return ordered;
}

namespace {

// The parts chosen more than once.
QStringList TwiceFaults(const QMap<int64_t, int>& times, const QString& bareName)
{
    // Counts part numbers, not surplus copies: part 3 chosen three times and part 5 twice give 2,
    // with part 3 named first.
    QList<int64_t> twice;
    for (auto it = times.cbegin(); it != times.cend(); ++it)
        if (it.value() > 1)
            twice << it.key();
    if (twice.size() == 1)
        return {QStringLiteral("Часть %1 выбрана больше одного раза.").arg(Name(twice.first(), bareName))};
    if (twice.size() > 1)
        return {QStringLiteral("Больше одного раза выбраны %1, первая из них — %2.")
                    .arg(PartsCount(twice.size()), Name(twice.first(), bareName))};
    return {};
}

// A split makes every part but the last one size, and the last no larger: the first part that
// breaks that rule, said; empty where none does.
QString SizeFault(const QMap<int64_t, int64_t>& sizes, int64_t highest, const QString& bareName)
{
    if (sizes.size() < 2)
        return QString();
    // The lowest chosen part sets the expected size. Sizes 100, 100, 40 pass; 100, 40, 100 stop at
    // the middle part, and 100, 100, 120 at the last.
    const int64_t partSize = sizes.first();
    for (auto it = sizes.cbegin(); it != sizes.cend(); ++it) {
        if (it.key() == highest && it.value() > partSize)
            return QStringLiteral("Последняя часть %1 (%2) больше остальных (%3 в %4).")
                .arg(Name(it.key(), bareName), Bytes(it.value()), Bytes(partSize), Name(sizes.firstKey(), bareName));
        if (it.key() != highest && it.value() != partSize)
            return QStringLiteral("Часть %1 (%2) другого размера, чем остальные (%3 в %4): она не из этого "
                                  "разрезания.")
                .arg(Name(it.key(), bareName), Bytes(it.value()), Bytes(partSize), Name(sizes.firstKey(), bareName));
    }
    return QString();
}

} // namespace

QStringList SetFaults(const QStringList& paths, const QString& bareName)
{
    QStringList faults;
    QMap<int64_t, int> times;
    QMap<int64_t, int64_t> sizes;
    QSet<QString> folders;
    for (const QString& path : paths) {
        const int64_t number = PartNumberOf(BareName(path), bareName);
        ++times[number];
        // For a number given twice the later path's size replaces the earlier one, so one size per
        // number is compared.
        sizes.insert(number, QFileInfo(path).size());
        folders.insert(FolderOf(path));
    }
    // An empty map has no first or last key to read below.
    if (times.isEmpty())
        return faults;
    const int64_t lowest = times.firstKey(), highest = times.lastKey();
    if (lowest > 0)
        faults << QStringLiteral("Нет первой части, %1: выбранные начинаются с %2.")
                      .arg(Name(0, bareName), Name(lowest, bareName));
    // Only gaps above the lowest chosen number are counted, as a missing start has its own
    // sentence. For parts 0, 1, 5, 6 the walk stops at 2, finds 5 next, adds 3 and resumes at 6.
    int64_t missing = 0, firstMissing = -1;
    for (int64_t number = lowest; number < highest; ++number)
        if (!times.contains(number)) {
            if (firstMissing < 0)
                firstMissing = number;
            // The gap's end is the next number chosen, found at once in a set of millions.
            const int64_t next = times.lowerBound(number).key();
            missing += next - number;
            number = next;
        }
    // The word forms here are genitive, as «Не хватает» requires, so PartsCount does not serve.
    if (missing == 1)
        faults << QStringLiteral("Не хватает части %1.").arg(Name(firstMissing, bareName));
    else if (missing > 1)
        faults << QStringLiteral("Не хватает %1 %2, первой из них — %3.")
                      .arg(missing)
                      .arg(RussianWord(missing, "части", "частей", "частей"), Name(firstMissing, bareName));
    faults << TwiceFaults(times, bareName);
    const QString sizeFault = SizeFault(sizes, highest, bareName);
    if (!sizeFault.isEmpty())
        faults << sizeFault;
    // A set has no dependable order; sorting keeps the sentences in the same order from run to
    // run.
    QStringList folderList(folders.cbegin(), folders.cend());
    std::sort(folderList.begin(), folderList.end(), NaturalLess);
    for (const QString& folder : folderList) {
        // The search starts above the highest number of the whole selection, not of this folder:
        // with 0 to 2 chosen here and 3 elsewhere, a part 3 lying here is not reported.
        const QStringList above = PartsFrom(folder, bareName, highest + 1);
        if (!above.isEmpty())
            faults << QStringLiteral("В каталоге «%1» есть и части с большими номерами, они не выбраны: %2.")
                          .arg(folder, NamedRange(above));
    }
    return faults;
}
