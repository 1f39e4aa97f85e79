#pragma once

#include "split/splitjob.h"
#include "toolkit/folder.h"

#include <QString>
#include <QStringList>
#include <QSet>
#include <cstdint>
#include <limits>

struct FileIdentity;
class TFolder;

// The split's rules for its parts: their size, their names, and which names may be written.

// The part size in bytes for a unit and a text; raises the conversion error, or a Russian
// message when the size is not from 1 to 2 147 483 647 bytes.
int64_t PartSizeOf(TSizeUnit unit, const QString& text);

// How many parts a file of `size` bytes is cut into, in parts of `partSize` bytes: the last one
// holds what is left.
int64_t PartCount(int64_t size, int64_t partSize);

// Target directory, the part number in decimal, "_", the bare name.
QString PartName(const QString& targetDir, int32_t partNo, const QString& bareName);
// The number of the part that the bare name `name` is of `bareName` (12 for "12_film.avi" of
// "film.avi"), the number written as PartName writes it; -1 where it is no part of that file.
int64_t PartNumberOf(const QString& name, const QString& bareName, Qt::CaseSensitivity cs = Qt::CaseSensitive);
// The bare names of the parts of `bareName` numbered from `first` to below `last` in `targetDir`,
// in number order: above a split's own, what an earlier split of more parts left there; below,
// with case ignored (a FAT stick's names are the same files), the files a split would replace.
QStringList PartsFrom(const QString& targetDir, const QString& bareName, int64_t first,
                      int64_t last = std::numeric_limits<int64_t>::max(), Qt::CaseSensitivity cs = Qt::CaseSensitive);
// The bare name of the file whose parts `paths` are (film.avi for …/0_film.avi, …/1_film.avi, …);
// empty where they are not all parts of one file.
QString SourceNameOfParts(const QStringList& paths);

QString SplitEndMessage(const QString& targetDir);

// Every part name the job will form, up to the highest number's, fits the file system and is one
// the platform's programs can handle; a Russian message naming the part where not.
void CheckPartNames(const SplitJob& job, int32_t highestPartNo);

// The numbers of this job's parts that files bear now (their names in any case), read from the
// open target folder once, before the first part: none is the source, a symbolic link, what is no
// regular file or what a rename cannot replace; and they are replaced only where the job says so.
QSet<int64_t> ExistingParts(const SplitJob& job, int64_t parts, const FileIdentity& source, TFolder& folder);
// Part names as a question names them: the first and the last in number order, or the one.
QString NamedRange(QStringList names);
// Before a job's first byte, in the folder it writes: the volume takes `needed` bytes more for
// `what` ("частей", "нового файла"), and takes the file name `name` (that of `named`: "части
// «0_a:b.avi»"); otherwise a Russian refusal, with both figures or naming the characters refused,
// saying that `job` ("Разрезание", "Склеивание") was not begun and what to do `instead`.
void CheckRoom(const TFolder& folder, int64_t needed, const QString& what, const QString& job);
void CheckNameTaken(const TFolder& folder, const QString& name, const QString& named, const QString& job,
                    const QString& instead);

// A part that is the source itself (a second name of it in the target directory) is never cut.
[[noreturn]] void RaisePartIsTheSource(const QString& part);
