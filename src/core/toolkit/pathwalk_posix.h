#pragma once

// How a name that is written is reached: the path walked one component at a time, with the one
// rule for symbolic links that the set-up's checks and the stream's opens share.

#include <QByteArray>

#include <fcntl.h>
#include <sys/stat.h>

// A directory opened only to look at and open what it holds: no right to read it is needed.
#ifdef O_PATH
constexpr int LookOnly = O_PATH;
#else
constexpr int LookOnly = O_RDONLY;
#endif

// `name` relative to the open directory `directory`, or to the working one (AT_FDCWD); never the
// process's terminal, never inherited by a child, retried where a signal cut it short.
int OpenAt(int directory, const char* name, int flags, mode_t mode = 0666);
int OpenFile(const QByteArray& path, int flags);

// Where a walk ended: the directory that holds the last component, open to look in, and that
// component ("." where the path ends in a directory); or the system's error, with `linkRefused`
// where it was a symbolic link that the rule does not follow.
struct Walked {
    int directory = -1;
    QByteArray name;
    int error = 0;
    bool linkRefused = false;
};

// Walks `path` to the directory that holds its last component, the system following no link by
// itself: each symbolic link met on the way, and at the last component where `followLast`, at
// every hop of a chain, is followed only where the kernel's rule for sticky world-writable
// directories (fs.protected_symlinks) would follow it (EACCES, as the kernel says, where not).
// What is looked at is what is opened: nobody else can put another link in the place of one that
// is ours or the directory owner's in a sticky directory.
Walked WalkTo(const QByteArray& path, bool followLast);

// In a sticky world-writable directory a file that is neither ours nor the directory owner's is
// another user's: the kernel's fs.protected_regular refuses to open it for writing there, and so
// do we, whatever that setting says.
bool AnotherUsersFile(const struct stat& file, const struct stat& directory);
