#pragma once

#include <QString>
#include <QSet>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// Which file a name or an open file is: device and inode, or volume serial and file index.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
inline size_t qHash(const FileIdentity& id, size_t seed = 0) noexcept
{
    return static_cast<size_t>(id.device * 0x9E3779B97F4A7C15ull ^ id.inode) ^ seed;
}

// fmCreate: a missing file is made new (O_EXCL) and written under its name. An existing one is
// never cut or written: it is held (so it must be writable and in nobody's use) while a hidden
// temporary beside it is written, which takes the name's place at Close() once it is whole and
// flushed; until then, and on every path that fails, the existing file stays as it was. So a file
// that shows two identities under two names (FUSE volumes without use_ino, CIFS with noserverino)
// is read whole before anything replaces it.
enum class TOpenMode { fmOpenRead, fmCreate };

// Which symbolic link at the last component of a name that is written the open follows: none, or
// only one that the kernel's rule for sticky world-writable directories follows whatever
// fs.protected_symlinks says (the link is the user's or the directory owner's, or its directory is
// not both sticky and world-writable), at every hop of a chain. Every link on the way to it, in
// the directory part of the path, is followed only by that rule too, and a file there that is
// another user's in such a directory is not written (fs.protected_regular, whatever it says). The
// rule is applied to what the open itself reaches, so a link put in place after a check is not
// followed either. AnyLink: reads go where the path leads; a write takes it as TrustedLink.
// Windows has no such rule: it follows.
enum class TFollow { AnyLink, NoLink, TrustedLink };

class TFolder;

// What the system knows an open file by: a descriptor on POSIX, a handle on Windows.
#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// An existing file opened by name without sharing, so two opens of the same file (this program's
// own included) exclude each other: on POSIX every open of ours takes an exclusive flock,
// read-only ones too; on Windows it is opened with share mode 0, in binary. Closed when the object
// goes.
class TFileStream {
public:
    // `refuse`, where given, is shown which file the name reached before anything is held or cut;
    // what it raises leaves the file untouched and ends the open. `follow` and `permissions` are
    // for opens that write: on POSIX a file made gets `permissions` less the umask, one replaced
    // keeps no more of its own than those. Only regular files open, and no open waits for a FIFO
    // or a device.
    TFileStream(const QString& fileName, TOpenMode mode,
                const std::function<void(const FileIdentity&)>& refuse = {}, TFollow follow = TFollow::AnyLink,
                int permissions = 0666);
    // A file of the set of files that `folder` names together (TFolder::NameAll): written under a
    // hidden name of the set's, with `permissions` (less the umask) from the start, and left there
    // whole by Close(). `replaces`: a file bears the name now, which the set's naming replaces; else
    // the name is taken only where nothing has taken it since.
    TFileStream(TFolder& folder, const QString& name, int permissions, bool replaces);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // The open file, for a transfer made on it directly. A file opened to read is opened so that
    // nothing at its name can make the open wait (O_NONBLOCK); it reads as any other from its
    // first transfer on (a splice from a non-blocking file may give up where the page cache does
    // not hold the bytes yet): a file only looked at costs no call for that.
    NativeHandle Handle() const;

    // Releases the file. A file written is done only when this succeeds: some file systems (NFS,
    // FUSE, SMB, a quota) report a failed write only here, as "Stream write error" with the file
    // and the system's reason. A replacement is flushed and renamed over its name here; a volume
    // whose flush of the whole volume reaches no file (FUSE) and Windows, which has none, flush
    // each file here too. The destructor closes what is still open, unchecked, on the paths that
    // fail anyway, and removes a temporary that did not take its name's place.
    void Close();
    // Close() then makes this file lasting on its own, its directory entry included: a job that
    // writes one file need not wait at its end for whatever else the volume holds unwritten.
    void FlushOnClose() { flushEach_ = flushEntry_ = true; }

    FileIdentity Identity() const;
    // What tells that a file changed since it was looked at: its length and when it was last written.
    struct Stamp {
        int64_t size = 0;
        int64_t modified = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp Stamped() const;
    // The permission bits as the open found them (POSIX rwx for user, group and others; for a file
    // made, those asked); 0666 on Windows.
    int Permissions() const { return permissions_; }
    // The current length; asking leaves the position where it is. On POSIX the first question
    // after a read-only open is answered from the open's own look at the file: nothing of ours has
    // moved since.
    int64_t Size() const;
    void SeekToStart();
    // Exact transfers: all count bytes move, or "Stream read error" / "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Takes back the last `count` bytes written: the position steps back and the file ends there.
    // False when the system refuses.
    bool Unwrite(int64_t count);
    // Steps the position back over the last `count` bytes read.
    void Unread(int64_t count);
    // Hands what was written since the last call to the disk, and first waits for what the last
    // call handed it: a job that calls it as its percent moves goes at the disk's pace, with
    // little in memory for its end to flush, so 100 % comes when the data is there. Nothing on
    // Windows, whose files flush as they close.
    void PushWritten();
    // Where the next transfer starts, as this stream has moved it: known without asking.
    int64_t Position() const { return position_; }
    // A transfer made on the handle itself moved the position by `count`.
    void Advance(int64_t count) { position_ += count; }

    // The stream errors, naming this file and the system's reason for `error` (an errno, or a
    // Windows error code); a read error with 0 says the file ended before the bytes asked for.
    [[noreturn]] void RaiseReadError(int error) const;
    [[noreturn]] void RaiseWriteError(int error) const;

private:
    // One system call's worth, from the current position: the bytes moved, 0 at the end of the
    // file, or -1 with the system's error code in `error`. A write that takes nothing says why.
    int64_t ReadSome(void* buffer, int64_t count, int& error);
    int64_t WriteSome(const void* buffer, int64_t count, int& error);
    // A failure of a call on the open file: the system's reason, and this file named.
    [[noreturn]] void RaiseInOutError(int error) const;
    // fmCreate: the file made, or the existing one opened and, in WriteBeside, held while
    // `handle_` is the temporary written in its stead.
    void Create(const std::function<void(const FileIdentity&)>& refuse, TFollow follow, int permissions, bool knownFree);
    void WriteBeside(int permissions);
    void RewriteInPlace();
    [[noreturn]] void RefuseInPlace();
    void RefuseWhatTookTheName();
    QString fileName_;
    NativeHandle handle_;
    int64_t position_ = 0;
    mutable int64_t sizeAtOpen_ = -1; // none: ask
    int64_t pushed_ = 0, waited_ = 0;
    // Where a written file lies (POSIX) and, where fmCreate met an existing file, that file held
    // and the temporary that replaces it.
    struct Written;
    std::unique_ptr<Written> written_;
    bool flushEach_ = false, flushEntry_ = false;
    mutable bool nonBlocking_ = false;
    // The folder whose set this file is of, and the name it takes there.
    TFolder* folder_ = nullptr;
    QString setName_;
    bool replaces_ = false;
    void CreateInSet(int permissions);
    void CloseInSet();
    // Close()'s ways for a file written: each 0, or the system's reason.
#ifdef _WIN32
    unsigned long NameHeld();
#else
    int CloseHeld();
    int CloseNew();
    int CloseReplacing();
    int FlushEntry();
#endif
    int permissions_ = 0666;
};

// Removes the hidden temporaries that jobs killed in the middle left in `folder`: only what is
// provably ours (a name of our own form, and on POSIX our mark where the volume keeps marks), that
// no running job holds, none of the files `given` to the job, and never a rewrite's temporary, which
// holds the only whole copy of a file (FinishLeftRewrites). Nothing is said of what cannot be removed.
void RemoveLeftTemporaries(TFolder& folder, const QSet<FileIdentity>& given = {});
void RemoveLeftTemporaries(const QString& folder, const QSet<FileIdentity>& given = {});
// The hidden temporaries' names: ".tarmina-", the job's token (16 hex digits), "-", a number, "-"
// and a check of the two, ".tmp". A job's number 0 is held for as long as the job writes there.
QString NewTemporaryToken();
QString TemporaryName(const QString& token, int64_t number);
// The token of one of those names; empty where the name is none of them.
QString TemporaryToken(const QString& name);

// What a name in a folder holds, a link there not followed.
struct TEntry {
    enum Kind { File, Directory, Link, Other };
    Kind kind = Other;
    FileIdentity identity;
};

// The folder a job writes many files into, opened once before the first of them: each file is
// made relative to the open folder, so a folder renamed, or replaced by a link, in the middle of
// a job cannot scatter its files. Its path is walked as a written file's directory part is (the
// link rule of TFollow::TrustedLink); a folder that cannot be opened is refused as fmCreate
// refuses a file, naming the folder. On Windows it is the path.
class TFolder {
public:
    explicit TFolder(const QString& path);
    ~TFolder();
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    // The path as given, with a separator at its end.
    const QString& Path() const { return path_; }
    NativeHandle Handle() const { return handle_; }
    // The names it holds, hidden ones too, read from the open folder once; none where it may be
    // written but not read.
    const QStringList& Names();
    // What `name` holds now; none where nothing is there.
    std::optional<TEntry> Look(const QString& name) const;
    // False where the system refuses and the name is still there.
    bool Remove(const QString& name) const;
    // Makes the set written here lasting: one flush of the whole volume at the end of a job of many
    // files rather than a wait for every file. The kernel tells an open folder of the write-back
    // failures on its volume since it was opened, so this reports those of the whole job. Raises
    // "Stream write error" naming the folder with the system's reason; in a folder that may be
    // written but not read, it flushes through a file of the set. Windows flushes no volume for a
    // user: each file of the set is flushed, its data and its entry without the disk's own cache,
    // and the last one fully, which flushes that cache once for all; an error names the file.
    void Flush();

    // What stands in the way of a file here taking the place of the one at `name` by a rename: the
    // Russian words why (a mount point, an append-only folder, another user's file in a shared
    // sticky folder); empty where nothing does.
    QString WhyNotReplaced(const QString& name) const;
    // The bytes that the volume still takes from this user; -1 where it does not say.
    int64_t FreeBytes() const;
    // The characters of `name` that this folder's volume takes in no file name (a FAT or exFAT
    // stick refuses ':' and '?', a volume of one code page the letters it cannot write), each once,
    // in their order: on POSIX found by making and removing hidden files whose names hold them (none
    // where the volume takes them all, or takes no file at all: the job's own open then says why);
    // on Windows those that Windows takes on no volume.
    QStringList RefusedCharacters(const QString& name) const;
    // The files of the set written here take their names, once Flush() made them lasting: first the
    // new names (each only where nothing took it since: what did is refused through `refuse`, or
    // by what it is), then those that replace a file, each exchanged with it; where any fails, the
    // names given are taken back, so the folder is as it was (on Windows, and on a volume that
    // exchanges no names, a replacement cannot be). Then the old files go and the entries are
    // flushed. Until then, and where this folder goes first, the set is only temporaries, which go
    // with it.
    void NameAll(const std::function<void(const FileIdentity&, const QString&)>& refuse);

    // For the sweep (RemoveLeftTemporaries): what the temporary `name` is: held by a running job,
    // ours (our mark, or a volume that keeps none), or not shown to be ours (no mark; a rewrite's,
    // which holds the only whole copy of a file). A left one is removed where nobody holds it and
    // it is none of `given`; `vouched`: the first name of its set is ours, which says it for all.
    enum class Left { Held, Ours, NotOurs };
    Left LeftAt(const QString& name) const;
    void RemoveLeft(const QString& name, const QSet<FileIdentity>& given, bool vouched) const;

private:
    friend class TFileStream;
    // The name the set's next temporary gets. The first call starts the set: its token, and its
    // number 0 made and held (the anchor) so that another job's sweep keeps the set.
    QString NextTemporary();
    void DropSet();
    struct Pending {
        QString temporary, name;
        bool replaces = false;
    };
    QString path_;
    NativeHandle handle_{};
    bool readable_ = false;
    bool flushesEach_ = false;
    std::optional<QStringList> names_;
    QList<Pending> pending_;
#ifndef _WIN32
    // Looked at once for all its names: the folder itself, and whether files may only be added.
    bool AppendOnly() const;
    mutable std::optional<struct stat> folderSeen_;
    mutable std::optional<bool> appendOnly_;
#endif
    QString token_;
    int64_t made_ = 0;
    NativeHandle anchor_{};
    bool anchored_ = false;
};

// Whether `path` (links followed) is a regular file that a read gives the bytes of: not a pipe,
// a socket, a device, nor a file of /proc, /sys and their kind. Nothing is opened.
bool RegularFileAt(const QString& path);

// What a name that is not a regular file (a pipe, a socket, a device) is refused with, naming it.
QString NotARegularFile(const QString& path);

// A name that is written without following a link holds one: refused with Russian words, naming
// it, the link and what it leads to untouched.
[[noreturn]] void RaiseLinkAtName(const QString& path);

// The hidden temporaries that fmCreate writes beside an existing file begin with this.
extern const char* const TemporaryPrefix;

// Which file a path reaches (links followed), even while it is held; none when it does not exist.
std::optional<FileIdentity> IdentityOf(const QString& path);

// What the last component of a path is, a link there not followed: no symbolic link, one that
// TFollow::TrustedLink follows, or one that it refuses. Windows' links are not told apart: none.
enum class TNameLink { None, Trusted, Untrusted };
TNameLink LinkAt(const QString& path);

// The working folder's name where it was removed while the program ran (a relative name then leads
// from a folder the user can no longer see); none where it is there, and on Windows, which
// removes no process's working folder.
std::optional<QString> GoneWorkingFolder();

// Whether Windows and its programs can handle a file's name: it ends in neither a dot nor a space
// (the \\?\ form makes such a file, which Explorer can then neither open, rename nor delete),
// and it is not a device's (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, with any extension).
bool WindowsHandlesName(const QString& name);
// Whether this platform's own programs can handle the path's last component: on Windows,
// WindowsHandlesName; elsewhere any name does.
bool PlatformHandlesName(const QString& path);

// The text after the path's last separator (either one on Windows); empty when the path ends in
// one.
QString BareName(const QString& path);

// The path with the platform's own separators, as its users read paths.
QString NativePath(const QString& path);
// The same, with "." and ".." resolved and doubled separators gone: a path as a user reads it.
QString CleanNativePath(const QString& path);

// The system's reason for an error code (errno on POSIX, GetLastError on Windows), as the
// toolkit's messages show it.
QString SystemReason(int error);
