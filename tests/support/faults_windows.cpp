#include "support/fixture.h"

#include "toolkit/filestream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <windows.h>

bool MakeLink(const QString& target, const QString& link, bool symbolic)
{
    const std::wstring from = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    // Wine reports a symbolic link made and makes none: the link must be there.
    if (symbolic)
        return ::CreateSymbolicLinkW(from.c_str(), to.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
               ::GetFileAttributesW(from.c_str()) != INVALID_FILE_ATTRIBUTES;
    return ::CreateHardLinkW(from.c_str(), to.c_str(), nullptr) != 0;
}

QString PlantForeignLink(const QString&, const QString&)
{
    return QStringLiteral("no sticky shared directories on Windows");
}

void RemoveExactName(const QString& path)
{
    // Qt's own remove would take the name's trailing dot or space away first.
    const QString exact = QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    ::DeleteFileW(exact.toStdWString().c_str());
}

bool SymbolicLinksWork()
{
    static const bool work = [] {
        const QString dir = QDir::tempPath();
        const QString target = dir + QStringLiteral("/tarmina-link-target"), link = dir + QStringLiteral("/tarmina-link");
        QFile(target).open(QIODevice::WriteOnly);
        const bool made = MakeLink(target, link, true);
        QFile::remove(link);
        QFile::remove(target);
        return made;
    }();
    return work;
}

bool FileSizeLimit::Supported()
{
    return false;
}

FileSizeLimit::FileSizeLimit(long long)
    : old_(0)
{
}

FileSizeLimit::~FileSizeLimit() = default;

QString RunCommand(const QStringList& command)
{
    return command.join(' ') + QStringLiteral(": not run on Windows");
}

// Held with share mode 0, as a second program that opens the file for itself.
LockHolder::LockHolder(const QString& path)
    : handle_(::CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (handle_ == INVALID_HANDLE_VALUE)
        qFatal("cannot hold %s", qPrintable(path));
}

LockHolder::~LockHolder()
{
    ::CloseHandle(handle_);
}

TestVolume::TestVolume(const QString& directory, const QString& options)
    : directory_(directory), failure_(options.isEmpty() ? QString() : QStringLiteral("no tmpfs or FUSE on Windows"))
{
}

TestVolume::~TestVolume() = default;

bool RunsAsRoot()
{
    return false;
}

QString ReasonFor(Fault fault)
{
    switch (fault) {
    case Fault::NoSuchFile: return SystemReason(ERROR_FILE_NOT_FOUND);
    case Fault::NoSuchDirectory: return SystemReason(ERROR_PATH_NOT_FOUND);
    case Fault::InUse: return SystemReason(ERROR_SHARING_VIOLATION);
    case Fault::IsDirectory:
    case Fault::AccessDenied: return SystemReason(ERROR_ACCESS_DENIED);
    }
    return QString();
}

NotAFile::NotAFile(const QString&, const QString& path) : path_(path), failure_(QStringLiteral("no FIFOs or devices by name on Windows")) {}
NotAFile::~NotAFile() = default;
bool NotAFile::KeptItsBytes() const
{
    return true;
}

UmaskFor::UmaskFor(int mask) : old_(mask) {}
UmaskFor::~UmaskFor() = default;
