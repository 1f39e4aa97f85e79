#pragma once

#include "toolkit/paths.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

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

// The folders that a job reads many files from, each opened once for the job: a file in one is
// opened by its name there, not by a walk of its whole path (a join of thousands of parts). A
// folder renamed meanwhile is still the one read. Windows opens by the path.
class TReadFolders {
public:
    TReadFolders() = default;
    ~TReadFolders();
    TReadFolders(const TReadFolders&) = delete;
    TReadFolders& operator=(const TReadFolders&) = delete;

private:
    friend class TFileStream;
    QHash<QString, NativeHandle> open_;
};

// An existing file opened by name without sharing, so two opens of the same file (this program's
// own included) exclude each other: on POSIX every open of ours takes an exclusive flock,
// read-only ones too; on Windows it is opened with share mode 0, in binary. Closed when the object
// goes.
// How many more files this process may hold open at once, for a job that holds many: on POSIX the
// limit on open files is first raised to the most the system allows the process; at most 65 536.
int64_t FilesToHoldOpen();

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
    // fmOpenRead, in the folder of `fileName` that `folders` holds open.
    TFileStream(const QString& fileName, TReadFolders& folders, const std::function<void(const FileIdentity&)>& refuse = {});
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // The open file, for a transfer made on it directly. A file opened to read is opened so that
    // nothing at its name can make the open wait (O_NONBLOCK), and keeps the flag: the reads of a
    // regular file do not heed it, so it costs no call a part.
    NativeHandle Handle() const;
#ifndef _WIN32
    // Where a volume heeds O_NONBLOCK after all (a transfer refused with EAGAIN), the flag goes:
    // whether it was there and went, for the transfer to be made again.
    bool LetBlock();
#endif

    // Releases the file. A file written is done only when this succeeds: some file systems (NFS,
    // FUSE, SMB, a quota) report a failed write only here, as "Stream write error" with the file
    // and the system's reason. A replacement is flushed and renamed over its name here; a volume
    // whose flush of the whole volume reaches no file (FUSE) and Windows, which has none, flush
    // each file here too; a file of a set on Windows is flushed and closed by its folder, which says
    // a failure at its Flush(). The destructor closes what is still open, unchecked, on the paths
    // that fail anyway, and removes a temporary that did not take its name's place.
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
    // The length as the open found it, for a file measured now and copied later: on POSIX it is
    // the open's own look and leaves it for the first Size() too, so a file held from its
    // measuring to its copy is looked at once; on Windows, Size().
    int64_t SizeAtOpen() const;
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
#ifndef _WIN32
    // fmOpenRead, of `name` in the open folder `folder`, or by the path where that is none (-1).
    void OpenToRead(int folder, const QByteArray& name, const std::function<void(const FileIdentity&)>& refuse);
#endif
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
    bool nonBlocking_ = false;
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
#endif
    int permissions_ = 0666;
};
