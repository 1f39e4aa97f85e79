#pragma once

// The folder a job writes into, what its names hold, and the sweep of the temporaries that jobs
// killed in the middle left there.

#include "toolkit/paths.h"

#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

class TFileStream;
class TFolder;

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

// The hidden temporaries that fmCreate writes beside an existing file begin with this.
extern const char* const TemporaryPrefix;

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
    // user: each file of the set is flushed as the next one is written, its data and its entry
    // without the disk's own cache, and here the last one fully, which flushes that cache once for
    // all; an error names the file.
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
    // The set's names made lasting, once given; the set is dropped.
    void FlushNames();
    // Looked at once for all its names: the folder itself, and whether files may only be added.
    bool AppendOnly() const;
    mutable std::optional<struct stat> folderSeen_;
    mutable std::optional<bool> appendOnly_;
#else
    // Flushes and closes the set's files one by one, beside the job, as each is handed to it.
    struct Flusher;
    std::unique_ptr<Flusher> flusher_;
    void FlushBeside(NativeHandle written);
#endif
    QString token_;
    int64_t made_ = 0;
    NativeHandle anchor_{};
    bool anchored_ = false;
};
