#include "app/mainform.h"

#include "app/joinsetup.h"
#include "app/splitsetup.h"
#include "app/windowview.h"
#include "join/threadklei.h"
#include "split/threadrezak.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/filestream.h"

#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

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

// A job that fails is reported on the UI thread and the window is given back.
void ReportFailure(TThread& worker)
{
    if (std::exception_ptr failure = worker.FatalException()) {
        Application().Guard([&] { std::rethrow_exception(failure); });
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

TSizeUnit CheckedUnit()
{
    if (Form1->RadioButton1->isChecked())
        return TSizeUnit::Bytes;
    if (Form1->RadioButton2->isChecked())
        return TSizeUnit::KBytes;
    return Form1->RadioButton3->isChecked() ? TSizeUnit::MBytes : TSizeUnit::Bytes;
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
        if (!SaveDialog1->Files.isEmpty())
            job.OutputPath = SaveDialog1->Files.first();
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
        job.PartSizeText = Edit2->text();
        if (!OpenDialog1->Files.isEmpty())
            job.SourcePath = OpenDialog1->Files.first();
        job.BareName = Edit3->text();
        job.TargetDir = TargetDir;
        StartWorker(ThreadRezak, std::move(job), &ShowSplitProgress);
    }
}
