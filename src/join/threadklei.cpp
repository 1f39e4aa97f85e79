/*
 * Joins the input files into one new file on a worker thread. Execute first rejects an output that
 * is also an input, then opens each input once to add up the sizes, and only then creates the
 * output and copies the inputs into it in list order.
 */
#include "join/threadklei.h"

#include "engine/progress.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"

uint8_t JoinPercent = 0;
int32_t InputIndex = 0;

QString JoinEndMessage(const QString& outputPath)
{
    return QStringLiteral("Новый файл создан!\r") + outputPath;
}

void CheckOutputNotAmongInputs(const QStringList& inputs, const QString& output)
{
    // Without an identity for the output, only the exact path text is compared.
    const std::optional<FileIdentity> out = IdentityOf(output);
    for (const QString& input : inputs) {
        if (input == output || (out && IdentityOf(input) == out))
            throw Exception(QStringLiteral("Новый файл «%1» — это один из входных файлов (%2). Выберите для "
                                           "нового файла другое имя: файлы не изменены.")
                                .arg(output, input));
    }
}

TThreadKlei::TThreadKlei(JoinJob job, std::shared_ptr<JobView> view)
    : job_(std::move(job)), view_(std::move(view))
{
}

void TThreadKlei::Execute()
{
    JobProgress job(JoinPercent, *view_);
    job.Begin();
    job.Total = 0;
    job.Done = 0;
    if (!job_.OutputPath)
        RaiseListIndexError(0);
    const QString& output = *job_.OutputPath;
    CheckOutputNotAmongInputs(job_.InputPaths, output);

    const auto count = static_cast<int32_t>(job_.InputPaths.size());
    // Total must be complete before copying, as the percent is measured against it: inputs of 10,
    // 20 and 30 bytes give 60.
    for (InputIndex = 0; InputIndex < count; ++InputIndex) {
        TFileStream input(job_.InputPaths[InputIndex], TOpenMode::fmOpenRead);
        job.Total += input.Size();
    }

    FileCreateAnew(output);
    {
        // The inner block destroys the destination stream before End announces the result.
        TFileStream destination(output, TOpenMode::fmOpenWrite);
        destination.SeekToStart();
        for (InputIndex = 0; InputIndex < count; ++InputIndex) {
            TFileStream input(job_.InputPaths[InputIndex], TOpenMode::fmOpenRead);
            CopyRun(input, destination, FullLadder, [&input] { return input.Size(); }, job);
        }
    }
    job.End(JoinEndMessage(output));
}
