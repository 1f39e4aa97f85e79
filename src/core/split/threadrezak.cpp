#include "split/threadrezak.h"

#include "engine/progress.h"
#include "split/parts.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"
#include "toolkit/folder.h"
#include "toolkit/rewrites.h"

#include <limits>

uint8_t SplitPercent = 0;

namespace {

// The number of the part being written: the worker's alone.
int32_t PartNo = 0;

constexpr int64_t MostWholeParts = std::numeric_limits<int32_t>::max();

// A part is written under a hidden temporary of the open target folder and takes its name only
// with the whole set; it is no more open to others than its source.
void WritePart(TFileStream& source, TFolder& folder, int32_t partNo, const QString& bareName, bool replaces,
               int permissions, Ladder ladder, int64_t bound, JobProgress& job)
{
    TFileStream part(folder, PartName(QString(), partNo, bareName), permissions, replaces);
    CopyRun(source, part, ladder, [bound] { return bound; }, job);
    part.Close();
}

} // namespace

TThreadRezak::TThreadRezak(SplitJob job, std::shared_ptr<JobView> view)
    : job_(std::move(job)), view_(std::move(view))
{
}

void TThreadRezak::Execute()
{
    JobProgress job(SplitPercent, *view_);
    job.Begin();
    job.Done = 0;
    const int64_t partSize = PartSizeOf(job_.Unit, job_.PartSizeText);
    if (!job_.SourcePath)
        RaiseListIndexError(0);
    {
        TFileStream source(*job_.SourcePath, TOpenMode::fmOpenRead);
        const FileIdentity sourceId = source.Identity();
        const int permissions = source.Permissions();
        job.Total = source.Size();
        PartNo = 0;
        const int64_t wholeParts = job.Total / partSize;
        if (wholeParts > MostWholeParts)
            throw Exception(QStringLiteral("Слишком много частей: %1. Частей может быть не более 2147483647; "
                                           "выберите больший размер частей.")
                                .arg(wholeParts));
        const int64_t parts = PartCount(job.Total, partSize);
        if (parts > 0)
            CheckPartNames(job_, static_cast<int32_t>(parts - 1));
        // Opened before the first part, so that its flush hears of every failed write-back.
        TFolder folder(job_.TargetDir);
        const QSet<int64_t> existing =
            parts > 0 ? ExistingParts(job_, parts, sourceId, folder) : QSet<int64_t>();
        // The new set lies beside the files it replaces until it is whole.
        CheckRoom(folder, job.Total, QStringLiteral("частей"), QStringLiteral("Разрезание"));
        if (parts > 0)
            CheckNameTaken(folder, job_.BareName,
                           QStringLiteral("части «%1»").arg(PartName(QString(), 0, job_.BareName)),
                           QStringLiteral("Разрезание"), QStringLiteral("переименуйте файл или выберите другой каталог"));
        FinishLeftRewrites();
        RemoveLeftTemporaries(folder, {sourceId});
        const TFileStream::Stamp before = source.Stamped();

        for (int64_t i = 0; i < wholeParts; ++i) {
            WritePart(source, folder, PartNo, job_.BareName, existing.contains(PartNo), permissions, FullLadder,
                      partSize, job);
            ++PartNo;
        }
        if (job.Done < job.Total)
            WritePart(source, folder, PartNo, job_.BareName, existing.contains(PartNo), permissions, ShortLadder,
                      job.Total - job.Done, job);
        // A file still being written (a download) would give parts that leave out what it gained.
        if (source.Stamped() != before)
            RaiseStreamReadError(FileFailure(*job_.SourcePath, QStringLiteral("исходный файл изменился во время "
                                                                             "разрезания")));
        if (parts > 0) {
            folder.Flush();
            folder.NameAll([&](const FileIdentity& reached, const QString& part) {
                if (reached == sourceId)
                    RaisePartIsTheSource(part);
            });
        }
        // Only now that the new parts are there: a failed split leaves the old ones.
        for (const QString& stale : job_.StaleParts)
            if (!folder.Remove(stale))
                throw Exception(QStringLiteral("Файл разрезан, но часть прежнего разрезания «%1» удалить не удалось.")
                                    .arg(folder.Path() + stale));
    }
    job.End(SplitEndMessage(job_.TargetDir));
}
