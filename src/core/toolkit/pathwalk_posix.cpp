#include "toolkit/pathwalk_posix.h"

#include "toolkit/filecalls_posix.h"
#include "toolkit/paths.h"
#include "toolkit/replace_posix.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <deque>
#include <utility>

int OpenAt(int directory, const char* name, int flags, mode_t mode)
{
    return sys::Retried([&] { return sys::openat(directory, name, flags | O_CLOEXEC | O_NOCTTY, mode); });
}

int OpenFile(const QByteArray& path, int flags)
{
    return OpenAt(AT_FDCWD, path.constData(), flags);
}

namespace {

// The kernel's rule for following a symbolic link (fs.protected_symlinks): the follower owns it, or
// its directory is not both sticky and world-writable, or the directory's owner owns it.
bool FollowsLink(const struct stat& link, const struct stat& directory)
{
    return link.st_uid == ::geteuid() || (directory.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) ||
           link.st_uid == directory.st_uid;
}

// A path's components, empty ones and "." left out.
std::deque<QByteArray> Components(const QByteArray& path)
{
    std::deque<QByteArray> parts;
    for (const QByteArray& part : path.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.push_back(part);
    return parts;
}

// The kernel gives up on a chain of links after 40 hops.
constexpr int MostHops = 40;

// One hop of a chain: the link `name` (looked at as `link`) in the walk's directory followed, where
// the rule follows it; its target's components go before the rest of the path, and a target
// from "/" starts the walk again there. 0, or the system's error.
int FollowHop(Walked& walked, const struct stat& link, const QByteArray& name, std::deque<QByteArray>& rest)
{
    struct stat parent {};
    if (sys::fstat(walked.directory, &parent) != 0)
        return errno;
    if (!FollowsLink(link, parent)) {
        walked.linkRefused = true;
        return EACCES;
    }
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length =
        sys::readlinkat(walked.directory, name.constData(), target.data(), static_cast<size_t>(target.size()));
    if (length < 0)
        return errno;
    if (length >= target.size())
        return ENAMETOOLONG;
    target.truncate(length);
    const std::deque<QByteArray> hop = Components(target);
    rest.insert(rest.begin(), hop.begin(), hop.end());
    if (target.startsWith('/')) {
        sys::close(walked.directory);
        walked.directory = OpenFile(QByteArrayLiteral("/"), LookOnly | O_DIRECTORY);
        if (walked.directory < 0)
            return errno;
    }
    return 0;
}

} // namespace

Walked WalkTo(const QByteArray& path, bool followLast)
{
    Walked walked;
    std::deque<QByteArray> rest = Components(path);
    int& directory = walked.directory;
    directory = OpenFile(path.startsWith('/') ? QByteArrayLiteral("/") : QByteArrayLiteral("."), LookOnly | O_DIRECTORY);
    const auto fail = [&walked](int error) {
        if (walked.directory >= 0)
            sys::close(std::exchange(walked.directory, -1));
        walked.error = error;
        return walked;
    };
    if (directory < 0)
        return fail(errno);
    for (int hops = 0;;) {
        if (rest.empty()) {
            walked.name = QByteArrayLiteral(".");
            return walked;
        }
        const QByteArray next = rest.front();
        rest.pop_front();
        struct stat st {};
        if (sys::fstatat(directory, next.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            walked.name = next; // to be made, where it is the last
            return rest.empty() && errno == ENOENT ? walked : fail(errno);
        }
        if (S_ISLNK(st.st_mode) && (!rest.empty() || followLast)) {
            if (++hops > MostHops)
                return fail(ELOOP);
            if (const int error = FollowHop(walked, st, next, rest))
                return fail(error);
            continue;
        }
        if (rest.empty()) {
            walked.name = next;
            return walked;
        }
        const int inner = OpenAt(directory, next.constData(), LookOnly | O_DIRECTORY | O_NOFOLLOW);
        if (inner < 0)
            return fail(errno);
        sys::close(directory);
        directory = inner;
    }
}

bool AnotherUsersFile(const struct stat& file, const struct stat& directory)
{
    return (directory.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && file.st_uid != ::geteuid() &&
           file.st_uid != directory.st_uid;
}

std::optional<FileIdentity> IdentityOf(const QString& path)
{
    struct stat st {};
    if (sys::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return IdentityFrom(st);
}

// The rule the open applies, asked of a link at the name: where the walk would refuse it, or any
// link on the way to what it leads to, the name is one that is not written.
TNameLink LinkAt(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat link {};
    if (sys::lstat(encoded.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return TNameLink::None;
    const Walked walked = WalkTo(encoded, true);
    if (walked.directory >= 0)
        sys::close(walked.directory);
    return walked.linkRefused ? TNameLink::Untrusted : TNameLink::Trusted;
}

std::optional<QString> GoneWorkingFolder()
{
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) || errno != ENOENT)
        return std::nullopt;
    // The kernel still knows the name it had.
    QString name = QFileInfo(QStringLiteral("/proc/self/cwd")).symLinkTarget();
    if (name.endsWith(QLatin1String(" (deleted)")))
        name.chop(10);
    return name.isEmpty() ? QStringLiteral("?") : name;
}
