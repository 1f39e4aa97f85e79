#pragma once

// The opens of the POSIX stream.

#include "toolkit/filestream.h"
#include "toolkit/replace_posix.h"

#include <QString>

#include <functional>

#include <sys/stat.h>

// What an open found: the file, open and locked, as it was, or the system's reason where there
// is none; `folderRefused` where nothing could be made in the file's directory.
struct Opened {
    int fd = -1;
    int error = 0;
    struct stat seen {};
    struct stat directory {}; // for an existing file written: the directory that holds it
    bool created = false;
    bool folderRefused = false;
};

// An open file of the name's: a regular one, shown to `refuse`, then locked. O_NONBLOCK, with
// which it was opened so that nothing met could make the open wait, goes: at once for a write, at
// the first transfer for a read (TFileStream::Handle).
Opened Hold(Opened opened, const QString& fileName, bool reading,
            const std::function<void(const FileIdentity&)>& refuse, const struct stat* directory = nullptr);
// The name opened as it is, with `flags`; nothing looked at yet.
Opened OpenAs(const QString& fileName, int flags);
// The name `name` of the open folder `directory` opened, likewise.
Opened OpenIn(int directory, const QByteArray& name, int flags);
// fmCreate: the path walked (WalkTo) where the place has no directory yet, then the name opened
// there. A name that becomes a link between the walk and the open is walked again, twice at most:
// a name that keeps changing under the job is not chased.
Opened OpenToWrite(Place& place, const QString& fileName, TFollow follow, mode_t permissions,
                   const std::function<void(const FileIdentity&)>& refuse, bool knownFree);
