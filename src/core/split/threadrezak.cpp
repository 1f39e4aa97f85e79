#include "split/threadrezak.h"

#include "engine/progress.h"
#include "split/parts.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"

#include <limits>

uint8_t SplitPercent = 0;

namespace {

// The number of the part being written: the worker's alone.
int32_t PartNo = 0;

constexpr int64_t MostWholeParts = std::numeric_limits<int32_t>::max();

// The part is written through one open, relative to the open target folder, which follows no
// symbolic link: which file the name reaches is checked on the open file, before it is held, so a
// second name of the source that appeared meanwhile is refused untouched; a part already there is
// replaced only once its new bytes are whole, and no more open to others than its source. The
// part is done once its close succeeds.
void WritePart(TFileStream& source, TFolder& folder, const QString& name, const FileIdentity& sourceId, int permissions,
               Ladder ladder, int64_t bound, JobProgress& job)
{
    TFileStream part(
        folder, name,
        [&](const FileIdentity& reached) {
            if (reached == sourceId)
                RaisePartIsTheSource(folder.Path() + name);
        },
        permissions);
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
        if (parts > 0)
            CheckNoPartIsTheSource(job_, parts, sourceId, folder);
        RemoveLeftTemporaries(folder);

        for (int64_t i = 0; i < wholeParts; ++i) {
            WritePart(source, folder, PartName(QString(), PartNo, job_.BareName), sourceId, permissions, FullLadder,
                      partSize, job);
            ++PartNo;
        }
        if (job.Done < job.Total)
            WritePart(source, folder, PartName(QString(), PartNo, job_.BareName), sourceId, permissions, ShortLadder,
                      job.Total - job.Done, job);
        if (parts > 0)
            folder.Flush(PartName(QString(), static_cast<int32_t>(parts - 1), job_.BareName));
        // Only now that the new parts are there: a failed split leaves the old ones.
        for (const QString& stale : job_.StaleParts)
            if (!folder.Remove(stale))
                throw Exception(QStringLiteral("Файл разрезан, но часть прежнего разрезания «%1» удалить не удалось.")
                                    .arg(folder.Path() + stale));
    }
    job.End(SplitEndMessage(job_.TargetDir));
}
