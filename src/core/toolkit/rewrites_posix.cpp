#include "toolkit/rewrites.h"

#include "toolkit/filecalls_posix.h"
#include "toolkit/paths.h"
#include "toolkit/pathwalk_posix.h"
#include "toolkit/replace_posix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

QString UserFolder(const QString& kind, bool make)
{
    // The XDG base folders: the state one for records, the cache one for temporaries; where the
    // home is not the user's to write (a program started with another user's rights), the home
    // the system knows for the user, else a private folder of the user's in /var/tmp.
    const bool state = kind == QLatin1String("state");
    const QString tail = QStringLiteral("/tarmina/rewrites");
    QStringList bases;
    const QString xdg = qEnvironmentVariable(state ? "XDG_STATE_HOME" : "XDG_CACHE_HOME");
    const QString under = state ? QStringLiteral("/.local/state") : QStringLiteral("/.cache");
    if (QDir::isAbsolutePath(xdg))
        bases << xdg;
    bases << QDir::homePath() + under;
    if (const struct passwd* user = ::getpwuid(::geteuid()); user && user->pw_dir)
        bases << QFile::decodeName(user->pw_dir) + under;
    bases << QStringLiteral("/var/tmp/tarmina-%1").arg(::geteuid());
    for (const QString& base : bases) {
        const QString folder = base + tail;
        // Ours from the base down: a folder someone else made in /var/tmp is not.
        struct stat st {}, top {};
        if ((!make || QDir().mkpath(folder)) && ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid() && ::lstat(QFile::encodeName(base).constData(), &top) == 0 &&
            (top.st_uid == ::geteuid() || !base.startsWith(QLatin1String("/var/tmp/"))) &&
            ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0) {
            if (!make)
                return folder;
            ::chmod(QFile::encodeName(folder).constData(), 0700);
            if (base.startsWith(QLatin1String("/var/tmp/")))
                ::chmod(QFile::encodeName(base).constData(), 0700);
            return folder;
        }
    }
    return QString();
}

namespace {

const char* const RecordSuffix = ".rewrite";

// A record: the file, its identity, the temporary and the new length, a line each.
struct Record {
    QString target, temporary;
    FileIdentity identity;
    int64_t length = 0;
};

std::optional<Record> ReadRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.size() < 5)
        return std::nullopt;
    Record record;
    record.target = lines[0];
    record.identity = FileIdentity{lines[1].toULongLong(), lines[2].toULongLong()};
    record.temporary = lines[3];
    record.length = lines[4].toLongLong();
    return record;
}

QString Unfinished(const Record& record)
{
    return QStringLiteral("Перезапись файла «%1» была прервана, и закончить её не удалось: файл мог остаться "
                          "перезаписанным не полностью. Его новое содержимое целиком сохранено в «%2».")
        .arg(record.target, record.temporary);
}

enum class Finished { Done, Running, Failed };

// The rewrite done again from its temporary: the same bytes, so a rewrite cut anywhere ends whole.
// One that a running job holds (the file and its temporary locked) is that job's.
Finished Finish(const Record& record)
{
    const int temporary = OpenFile(QFile::encodeName(record.temporary), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    const int target = OpenFile(QFile::encodeName(record.target), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat seen {}, kept {};
    const bool same = temporary >= 0 && target >= 0 && sys::fstat(target, &seen) == 0 && S_ISREG(seen.st_mode) &&
                      IdentityFrom(seen) == record.identity && sys::fstat(temporary, &kept) == 0 &&
                      kept.st_size == record.length;
    Finished finished = Finished::Failed;
    if (same && !(Lock(temporary) && Lock(target)))
        finished = errno == EWOULDBLOCK ? Finished::Running : Finished::Failed;
    else if (same && sys::fcntl(target, F_SETFL, 0) == 0 && CopyInto(temporary, target))
        finished = Finished::Done;
    if (target >= 0 && sys::close(target) != 0 && finished == Finished::Done)
        finished = Finished::Failed;
    if (temporary >= 0)
        sys::close(temporary);
    if (finished == Finished::Done && sys::unlinkat(AT_FDCWD, QFile::encodeName(record.temporary).constData(), 0) != 0)
        finished = Finished::Failed;
    return finished;
}

} // namespace

QString RecordRewrite(const QString& target, const FileIdentity& identity, const QString& temporary, int64_t length)
{
    const QString folder = UserFolder(QStringLiteral("state"));
    if (folder.isEmpty())
        return QString();
    // Named for its temporary, without the leading dot that would hide it.
    const QString path = folder + QLatin1Char('/') + BareName(temporary).mid(1) + QLatin1String(RecordSuffix);
    const QByteArray text = QStringLiteral("%1\n%2\n%3\n%4\n%5\n")
                                .arg(target)
                                .arg(identity.device)
                                .arg(identity.inode)
                                .arg(temporary)
                                .arg(length)
                                .toUtf8();
    const int fd = OpenFile(QFile::encodeName(path), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (fd < 0)
        return QString();
    const bool written = sys::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() && FlushData(fd);
    if (sys::close(fd) != 0 || !written) {
        sys::unlinkat(AT_FDCWD, QFile::encodeName(path).constData(), 0);
        return QString();
    }
    return path;
}

void ForgetRewrite(const QString& record)
{
    if (!record.isEmpty())
        sys::unlinkat(AT_FDCWD, QFile::encodeName(record).constData(), 0);
}

QStringList FinishLeftRewrites()
{
    QStringList unfinished;
    // Looked for, not made: most users never have a rewrite to finish.
    const QString folder = UserFolder(QStringLiteral("state"), false);
    if (folder.isEmpty())
        return unfinished;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*") + QLatin1String(RecordSuffix)}, QDir::Files)) {
        const QString path = folder + QLatin1Char('/') + name;
        const std::optional<Record> record = ReadRecord(path);
        // A record whose temporary is gone is of a rewrite that ended: its last step is the record's.
        if (!record || !QFileInfo::exists(record->temporary)) {
            ForgetRewrite(path);
            continue;
        }
        switch (Finish(*record)) {
        case Finished::Done: ForgetRewrite(path); break;
        case Finished::Running: break;
        case Finished::Failed: unfinished.append(Unfinished(*record)); break;
        }
    }
    return unfinished;
}
