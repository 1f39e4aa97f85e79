#pragma once

// Where a written file goes, and how it takes its name: made new under no name or a hidden one,
// given what made the file it replaces that file, and named only once it is whole.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

struct FileIdentity;

FileIdentity IdentityFrom(const struct stat& st);

// Takes an exclusive lock without waiting; false with errno set where another opener holds one.
bool Lock(int fd);
// A FUSE volume hears of no flush of the whole volume (syncfs), only of each file's own.
bool FlushesEachFile(int fd);
bool FlushData(int fd);

// A file that cannot be made or cut: the reason, and the file (or the folder that refused) named.
QString OpenFailureReason(int error);
[[noreturn]] void RaiseCreateError(const QString& fileName, int error);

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
    QString folder;       // the directory as its user reads it
    bool FlushesEach();
};

// A new file in the place's directory that nobody else can reach before it is whole: one with no
// name yet where the volume makes them, so that a job killed before its end leaves nothing
// behind; else a hidden temporary, locked while it is written. Read too: where the bytes go into
// an existing file, they are read back from it.
int MakeNew(Place& place, mode_t permissions);
// A hidden temporary always: one that is renamed over the name it replaces.
int MakeTemporary(Place& place, mode_t permissions);

// Whether the existing file `file` can only be written where it is, not replaced by a rename: it
// has other names, the directory does not let us replace it (an append-only one), or it is a
// mount point.
bool OnlyInPlace(int existing, const struct stat& file, const struct stat& directory, const Place& place);
// The temporary `temporary` gets what makes `existing` that file and can be carried: its owner
// and group where the system lets us, its extended attributes (its ACL among them). False where
// some of that cannot be carried.
bool CarryIdentity(int existing, const struct stat& seen, int temporary);
// The bytes of `from` become those of `to`, from its start; its length too; flushed.
bool CopyInto(int from, int to);

// Gives a new file its name, where nothing has taken that name since: a temporary by a rename
// that replaces nothing, a file with no name by a link. -1 with errno set where not.
int TakeFreeName(Place& place, int fd);
