#pragma once

// Where a written file goes, and how it takes its name: made new under no name or a hidden one,
// given what made the file it replaces that file, and named only once it is whole.

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>

struct FileIdentity;

FileIdentity IdentityFrom(const struct stat& st);

// Takes an exclusive lock without waiting; false with errno set where another opener holds one.
bool Lock(int fd);
// A FUSE volume hears of no flush of the whole volume (syncfs), only of each file's own.
bool FlushesEachFile(int fd);
bool FlushData(int fd);
// A folder's entries (the names given in it) made lasting: 0, or the system's reason. A folder we
// may not read cannot be flushed: its entries are left to the system.
int FlushFolder(int directory);

// A file that cannot be made or cut: the reason, and the file (or the folder that refused) named.
QString OpenFailureReason(int error);
[[noreturn]] void RaiseCreateError(const QString& fileName, int error);

// The mark that our temporaries carry from their making, with what each is, so that the sweep
// removes only what is provably ours. False only where the volume keeps marks and refused this one.
enum class TemporaryKind { Set, Replacement, Rewrite };
bool MarkTemporary(int fd, TemporaryKind kind);
// The mark goes from a file that takes a user's name: it is a temporary no more.
void Unmark(int fd);
// What the mark on an open file says: ours, with its kind; not ours; or a volume that keeps none.
enum class MarkSaid { Ours, Rewrite, NotOurs, NoMarks };
MarkSaid MarkOn(int fd);

// Where a file to be written lies: its directory, held open (by this place, or by the folder of
// a job), and its name there; and the file written in its stead, where there is one: a hidden
// temporary, or a file with no name yet that takes the name at the close.
struct Place {
    int directory = -1;
    bool ownsDirectory = true;
    QByteArray name;
    QByteArray temporary;
    bool unnamed = false;
    int flushesEach = -1; // unknown: ask the volume
    mode_t bits = 0600;   // what a named temporary is given once it is whole
    QString folder;       // the directory as its user reads it
    bool FlushesEach();
};

// A new file in the place's directory that nobody else can reach before it is whole: one with no
// name yet where the volume makes them, so that a job killed before its end leaves nothing
// behind; else a hidden temporary (MakeTemporary) that gets `permissions` once it is whole.
int MakeNew(Place& place, mode_t permissions);
// A hidden temporary always, read too: locked while it is written, private (0600, the writer's
// group) until it is whole, and marked as ours of that kind.
int MakeTemporary(Place& place, TemporaryKind kind);
int MakeTemporary(int directory, QByteArray& name, TemporaryKind kind);

// A folder whose entries may be added but not removed nor replaced (chattr +a); where it cannot
// be read, nothing is known of it.
bool AppendOnlyFolder(int directory);
// Whether the existing file `file` can only be written where it is, not replaced by a rename: it
// has other names, the directory does not let us replace it (an append-only one), or it is a
// mount point.
bool OnlyInPlace(int existing, const struct stat& file, const struct stat& directory, bool appendOnlyFolder);
// The temporary `temporary` gets what makes `existing` that file and can be carried: its owner
// and group where the system lets us, its extended attributes (its ACL among them). False where
// some of that cannot be carried.
bool CarryIdentity(int existing, const struct stat& seen, int temporary);
// Whether the system lets a temporary of ours take the existing file's owner and group.
bool MayCarryOwner(const struct stat& existing);
// The bytes of `from` become those of `to`, from its start; its length too; flushed.
bool CopyInto(int from, int to);
// The bytes from `from` to `to` of `source` written at the same places of `target`; errno set
// where not.
bool CopyRange(int source, int target, off_t from, off_t to);

// Gives a new file its name, where nothing has taken that name since: a temporary by a rename
// that replaces nothing, a file with no name by a link. -1 with errno set where not.
int TakeFreeName(Place& place, int fd);
// A file with no name (O_TMPFILE) linked at `name` in `directory`; -1 with errno set where not.
int LinkUnnamed(int fd, int directory, const char* name);
// What another program put at `name` while the job ran is left as it is, and said: what `refuse`
// refuses of the file it reaches (the source, an input), or a link (RaiseLinkAtName); else the kind
// found there (0 where nothing is), for the caller's own words.
mode_t RefuseWhatTookTheName(int directory, const char* name, const QString& path,
                             const std::function<void(const FileIdentity&)>& refuse);
// `temporary` takes `name` in `directory` where nothing bears it: -1 with errno EEXIST where
// something does.
int RenameFree(int directory, const char* temporary, const char* name);

// The process's umask, read without changing it.
mode_t CurrentUmask();
// A temporary made in a folder whose files take its group (setgid) is given the writer's own group,
// so that nobody of the folder's group reads it before it is whole.
bool KeepPrivate(int fd);

// A rewrite in place about to overwrite `target`: its record, lasting, in the user's own folder
// (rewrites.h); the record's path, empty where it could not be written.
QString RecordRewrite(const QString& target, const FileIdentity& identity, const QString& temporary, int64_t length);
// The rewrite is whole and flushed: its record goes.
void ForgetRewrite(const QString& record);
