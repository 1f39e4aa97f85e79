#include "app/mainform.h"

#include "app/joinsetup.h"
#include "app/splitsetup.h"
#include "app/windowview.h"
#include "join/threadklei.h"
#include "split/parts.h"
#include "split/threadrezak.h"
#include "toolkit/application.h"
#include "toolkit/convert.h"
#include "toolkit/dialogs.h"
#include "toolkit/exceptions.h"
#include "toolkit/paths.h"
#include "toolkit/taskbar.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QLocale>
#include <QRadioButton>

#include <array>
#include <memory>
#include <optional>

namespace {

const char* const ChooseAgain =
    "Выбранные файлы больше не соответствуют тому, что показано в окне (выбор был отменён или "
    "изменён). Выберите файлы заново в меню «%1».";

void DisableJobControls()
{
    Form1->Button1->setEnabled(false);
    Form1->N1->setEnabled(false);
    Form1->N2->setEnabled(false);
}

// A job that fails is reported on the UI thread and the window is given back; the taskbar shows
// the failure until the box is closed.
void ReportFailure(TThread& worker)
{
    if (std::exception_ptr failure = worker.FatalException()) {
        Taskbar::Failed(Form1);
        Taskbar::AskAttention(Form1);
        Application().Guard([&] { std::rethrow_exception(failure); });
        Taskbar::Clear(Form1);
        EnableJobControls();
    }
}

template <class Worker, class Job>
void StartWorker(Worker*& reference, Job job, void (*display)(uint8_t))
{
    DisableJobControls();
    // The new worker has one owner until it runs: a worker that cannot be made or started is
    // freed here, once. The reference names the running worker only: its end call clears it.
    reference = nullptr;
    try {
        auto worker = std::make_unique<Worker>(std::move(job), std::make_shared<WindowView>(display));
        worker->Priority = TThreadPriority::tpHighest;
        // The worker is freed once its end call is over: the reference goes with it.
        worker->OnTerminate = [&reference](TThread& ended) {
            if (reference == &ended)
                reference = nullptr;
            ReportFailure(ended);
        };
        worker->Start();
        // From here on the thread frees it.
        reference = worker.release();
    } catch (...) {
        EnableJobControls();
        throw;
    }
}

// The numerals decide the case: "создана 10 001 часть по 1 байту", "созданы 10 002 части по 2 байта",
// "создано 10 005 частей по 5 байт". The units' abbreviations do not decline.
QString FloodQuestion(int64_t parts, int32_t size, TSizeUnit unit)
{
    static const std::array<const char*, 3> Made{"Будет создана %1 часть", "Будут созданы %1 части", "Будет создано %1 частей"};
    static const std::array<const char*, 3> Bytes{"байту", "байта", "байт"};
    const auto form = [](int64_t n) { return static_cast<size_t>(RussianPlural(n)); };
    // The unit's own button, in the order of TSizeUnit.
    const QRadioButton* shown = Form1->UnitButtons()[static_cast<size_t>(unit)];
    const QString unitText = unit == TSizeUnit::Bytes ? QString::fromUtf8(Bytes[form(size)]) : shown->text();
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    return QString::fromUtf8(Made[form(parts)]).arg(russian.toString(static_cast<qlonglong>(parts))) +
           QStringLiteral(" по %1 %2. Продолжить?").arg(IntToStr(size), unitText);
}

// Above this many parts a split is asked about first: at the set-up's "1 байт" one press of
// Выполнить would write a file per byte of a film.
constexpr int64_t AskAboveParts = 10000;

// How many parts a split of `SourceSize` in parts of the size shown makes; none for a size the
// job refuses, which is not asked about: the job says what is wrong.
std::optional<int64_t> PartsShown(TSizeUnit unit)
{
    try {
        return PartCount(static_cast<int64_t>(SourceSize), PartSizeOf(unit, Form1->Edit2->text()));
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// Whether the user still wants a split into `parts`, where it makes a flood of them.
bool FloodWanted(int64_t parts, TSizeUnit unit)
{
    if (parts <= AskAboveParts)
        return true;
    return AskYesNo(FloodQuestion(parts, StrToInt(Form1->Edit2->text()), unit));
}

// "3 файла", "1 файл", "5 файлов".
QString FilesCount(qsizetype count)
{
    return QStringLiteral("%1 %2").arg(count).arg(RussianWord(count, "файл", "файла", "файлов"));
}

// Files that bear this split's part names were not made by it: the user says whether they are
// replaced (Нет, the default, writes nothing). An earlier split of the same file into more parts
// left those above this one's, which joined with the new ones would make a wrong file: they go
// once the split succeeds, asked in the same box, or on their own where nothing is replaced (Нет
// keeps them). False where the user wants nothing written.
bool AskAboutPartsThere(SplitJob& job, int64_t parts)
{
    const QStringList there = PartsFrom(job.TargetDir, job.BareName, 0, parts, Qt::CaseInsensitive);
    const QStringList stale = PartsFrom(job.TargetDir, job.BareName, parts);
    const QString staleText =
        stale.isEmpty() ? QString()
        : stale.size() == 1
            ? QStringLiteral("осталась часть прежнего разрезания: %1").arg(stale.first())
            : QStringLiteral("остались части прежнего разрезания: %1 (%2)").arg(NamedRange(stale), FilesCount(stale.size()));
    if (!there.isEmpty()) {
        QString question = QStringLiteral("В каталоге уже есть %1 с именами частей: %2. Заменить %3?")
                               .arg(there.size() == 1 ? QStringLiteral("файл") : FilesCount(there.size()),
                                    NamedRange(there),
                                    there.size() == 1 ? QStringLiteral("его") : QStringLiteral("их"));
        if (!stale.isEmpty())
            question += QStringLiteral("\nКроме того, в каталоге %1: %2 после разрезания.")
                            .arg(staleText, stale.size() == 1 ? QStringLiteral("она будет удалена")
                                                              : QStringLiteral("они будут удалены"));
        if (!AskYesNo(question))
            return false;
        job.ReplaceParts = true;
        job.StaleParts = stale;
        return true;
    }
    if (stale.isEmpty())
        return true;
    const QString question = QStringLiteral("В каталоге %1. Удалить %2 после разрезания?")
                                 .arg(staleText, stale.size() == 1 ? QStringLiteral("её") : QStringLiteral("их"));
    if (AskYesNo(question))
        job.StaleParts = stale;
    return true;
}

TSizeUnit CheckedUnit()
{
    const std::array<QRadioButton*, 3> buttons = Form1->UnitButtons();
    for (size_t unit = 0; unit < buttons.size(); ++unit)
        if (buttons[unit]->isChecked())
            return static_cast<TSizeUnit>(unit);
    return TSizeUnit::Bytes;
}

} // namespace

void TForm1::Button1Click(QObject*)
{
    if (GroupBox1->isVisibleTo(this)) {
        const bool matches = !JoinSetupInputs.isEmpty() && OpenDialog1->Files == JoinSetupInputs &&
                             SaveDialog1->Files == QStringList{JoinSetupOutput};
        if (!matches) {
            ShowMessage(QString::fromUtf8(ChooseAgain).arg(N1->text()));
            return;
        }
        JoinJob job;
        job.InputPaths = OpenDialog1->Files;
        job.OutputPath = JoinSetupOutput;
        StartWorker(ThreadKlei, std::move(job), &ShowJoinProgress);
    }
    if (GroupBox2->isVisibleTo(this)) {
        const bool matches = !SplitSetupSource.isEmpty() && !OpenDialog1->Files.isEmpty() &&
                             OpenDialog1->Files.first() == SplitSetupSource &&
                             BareName(SplitSetupSource) == Edit3->text();
        if (!matches) {
            ShowMessage(QString::fromUtf8(ChooseAgain).arg(N2->text()));
            return;
        }
        SplitJob job;
        job.Unit = CheckedUnit();
        const std::optional<int64_t> parts = PartsShown(job.Unit);
        if (parts && !FloodWanted(*parts, job.Unit))
            return;
        job.PartSizeText = Edit2->text();
        job.SourcePath = SplitSetupSource;
        job.BareName = Edit3->text();
        job.TargetDir = TargetDir;
        if (parts && !AskAboutPartsThere(job, *parts))
            return;
        StartWorker(ThreadRezak, std::move(job), &ShowSplitProgress);
        // What comes after a split is the join of its parts: the dialogs open where they are.
        TFileDialog::UseFolder(TargetDir);
    }
}
