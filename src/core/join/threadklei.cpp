#include "join/threadklei.h"

#include "engine/progress.h"
#include "split/parts.h"
#include "toolkit/exceptions.h"
#include "toolkit/filestream.h"
#include "toolkit/folder.h"
#include "toolkit/rewrites.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <memory>
#include <vector>

uint8_t JoinPercent = 0;

QString JoinEndMessage(const QString& outputPath)
{
    return QStringLiteral("Новый файл создан!\r") + CleanNativePath(outputPath);
}

namespace {

// Which input is being measured or copied, counted from 0 in each pass: the worker's alone.
int32_t InputIndex = 0;

[[noreturn]] void RaiseOutputIsAnInput(const QString& output, const QString& input)
{
    throw Exception(QStringLiteral("Новый файл «%1» — это один из входных файлов (%2). Выберите для "
                                   "нового файла другое имя: файлы не изменены.")
                        .arg(output, input));
}

// On a volume that ignores case (a FAT or exFAT stick), a name that differs from an input's in
// case alone reaches the input, and through FUSE it may show an identity of its own: the
// directory then lists the file by one spelling only, the input's or the output's. Two names that
// the directory lists both are two files. The folders are compared by what they are, so a link to
// the input's folder is no other folder.
bool FoldedOnto(const QString& output, const QString& input)
{
    if (BareName(output).compare(BareName(input), Qt::CaseInsensitive) != 0)
        return false;
    const QFileInfo name(output);
    if (!name.exists() || IdentityOf(name.absolutePath()) != IdentityOf(QFileInfo(input).absolutePath()))
        return false;
    const QStringList listed = QDir(name.absolutePath())
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return !listed.contains(name.fileName()) || !listed.contains(BareName(input));
}

} // namespace

void CheckOutputNotAmongInputs(const QStringList& inputs, const QString& output, bool byFile)
{
    for (const QString& input : inputs)
        if (input == output || FoldedOnto(output, input))
            RaiseOutputIsAnInput(output, input);
    if (!byFile)
        return;
    // An output that does not exist yet is no input's file.
    if (const std::optional<FileIdentity> out = IdentityOf(output))
        for (const QString& input : inputs)
            if (IdentityOf(input) == out)
                RaiseOutputIsAnInput(output, input);
}

void CheckOutputName(const QString& output)
{
    if (LinkAt(output) == TNameLink::Untrusted)
        throw Exception(QStringLiteral("Новый файл «%1» ведёт по символической ссылке другого пользователя в общем каталоге: "
                                       "по такой ссылке ничего не записывается. Выберите для нового файла другое "
                                       "имя: файлы не изменены.")
                            .arg(output));
    if (!PlatformHandlesName(output))
        throw Exception(QStringLiteral("Имя нового файла «%1» недопустимо в Windows: имя файла не может оканчиваться "
                                       "точкой или пробелом и не может быть именем устройства (CON, NUL, COM1 и т. п.). "
                                       "Выберите другое имя: файлы не изменены.")
                            .arg(output));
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
    // The output may be none of the inputs, or it would be emptied before it is read: none is
    // named as it is, and none reaches its file, which the measuring open of each input checks.
    CheckOutputNotAmongInputs(job_.InputPaths, output, false);
    CheckOutputName(output);
    const std::optional<FileIdentity> outputId = IdentityOf(output);

    const auto count = static_cast<int32_t>(job_.InputPaths.size());
    QHash<FileIdentity, QString> inputs;
    // The output is no more open to others than every one of its inputs.
    int permissions = count > 0 ? 0777 : 0666;
    // Inputs measured stay open for their copy, as many as the process may hold: a set of many
    // small parts is not opened twice, and what is held cannot be taken from the job meanwhile.
    // Each input is opened in its folder, which is opened once: a part is not walked to from the root.
    TReadFolders folders;
    std::vector<std::unique_ptr<TFileStream>> held(static_cast<size_t>(std::min<int64_t>(count, FilesToHoldOpen())));
    QHash<FileIdentity, int64_t> heldSizes;
    for (InputIndex = 0; InputIndex < count; ++InputIndex) {
        const QString& path = job_.InputPaths[InputIndex];
        std::unique_ptr<TFileStream> input;
        FileIdentity seen;
        try {
            input = std::make_unique<TFileStream>(path, folders, [&](const FileIdentity& reached) {
                if (reached == outputId)
                    RaiseOutputIsAnInput(output, path);
                inputs.insert(reached, path);
                seen = reached;
            });
        } catch (const EFOpenError&) {
            // A file listed again is held by this job already: measured there, opened again for its copy.
            const auto again = heldSizes.constFind(IdentityOf(path).value_or(FileIdentity{}));
            if (again == heldSizes.cend())
                throw;
            job.Total += *again;
            continue;
        }
        const int64_t size = input->SizeAtOpen();
        job.Total += size;
        permissions &= input->Permissions();
        if (static_cast<size_t>(InputIndex) < held.size()) {
            heldSizes.insert(seen, size);
            held[static_cast<size_t>(InputIndex)] = std::move(input);
        }
    }

    {
        // What the stick or the disk cannot take is said before the first byte, not when it is full.
        const TFolder place(QFileInfo(output).absolutePath());
        CheckNameTaken(place, BareName(output), QStringLiteral("нового файла «%1»").arg(BareName(output)),
                       QStringLiteral("Склеивание"), QStringLiteral("выберите другое имя или другой каталог"));
        CheckRoom(place, job.Total, QStringLiteral("нового файла"), QStringLiteral("Склеивание"));
    }
    FinishLeftRewrites();
    // What the job was given stays, whatever it is named.
    QSet<FileIdentity> given(inputs.keyBegin(), inputs.keyEnd());
    if (outputId)
        given.insert(*outputId);
    RemoveLeftTemporaries(QFileInfo(output).absolutePath(), given);
    {
        // The output is checked again as the job opens it: another program may have made it a
        // second name of an input since.
        TFileStream destination(
            output, TOpenMode::fmCreate,
            [&](const FileIdentity& reached) {
                if (const auto input = inputs.constFind(reached); input != inputs.cend())
                    RaiseOutputIsAnInput(output, *input);
            },
            TFollow::TrustedLink, permissions);
        // One file: its own flush, not a wait for all the volume holds unwritten (its inputs among it).
        destination.FlushOnClose();
        for (InputIndex = 0; InputIndex < count; ++InputIndex) {
            const auto at = static_cast<size_t>(InputIndex);
            std::unique_ptr<TFileStream> input = at < held.size() && held[at] ? std::move(held[at]) : nullptr;
            if (!input)
                input = std::make_unique<TFileStream>(job_.InputPaths[InputIndex], folders);
            CopyToEnd(*input, destination, FullLadder, job);
        }
        destination.Close();
    }
    job.End(JoinEndMessage(output));
}
