#include "joinsetup.h"

#include "common.h"

#include "app/mainform.h"
#include "support/fixture.h"
#include "support/modal.h"
#include "toolkit/dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace bench {

namespace {

// A step of a modal script that notes when it began and, if asked, when it ended, on the step
// that dealt with its window.
ModalScript::Step Timed(ModalScript::Step step, const QElapsedTimer& clock, double& began, double* ended = nullptr)
{
    return [step = std::move(step), &clock, &began, ended](QWidget* modal) {
        const double now = clock.nsecsElapsed() / 1e9;
        if (!step(modal))
            return false;
        began = now;
        if (ended)
            *ended = clock.nsecsElapsed() / 1e9;
        return true;
    };
}

// The UI thread's longest step while it runs: how late a 1 ms timer fires at worst.
class WorstStep {
public:
    WorstStep()
    {
        pulse_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&pulse_, &QTimer::timeout, [this] {
            worstMs_ = std::max(worstMs_, gap_.nsecsElapsed() / 1e6);
            gap_.restart();
        });
        gap_.start();
        pulse_.start(1);
    }
    double Stop()
    {
        pulse_.stop();
        return worstMs_;
    }

private:
    QTimer pulse_;
    QElapsedTimer gap_;
    double worstMs_ = 0;
};

} // namespace

// Every file of a directory chosen in the open dialog (Ctrl+A, Open), the reminder closed, a name
// given in the save dialog. Timed from the open dialog's accept to the reminder, and from the save
// dialog's accept to the panel shown; the UI thread's longest step throughout.
void BenchJoinSetup(const QString& base, int count)
{
    WorkDir dir(base);
    // The dialogs keep the last folder chosen: the bench's goes with its directory, not into the
    // user's settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.FilePath("settings"));
    const QString parts = dir.FilePath("parts");
    QDir().mkpath(parts);
    const QByteArray bytes(1024, 'x');
    for (int i = 0; i < count; ++i)
        WriteBytes(QStringLiteral("%1/%2_source.bin").arg(parts).arg(i), bytes);

    QElapsedTimer clock;
    double listed = 0, openAccepted = 0, reminded = 0, saveAccepted = 0;
    ModalScript script({
        Timed(ChooseAllFiles(parts, nullptr), clock, listed, &openAccepted),
        Timed(AnswerBox(std::make_shared<BoxSeen>()), clock, reminded),
        Timed(ChooseFiles(dir.FilePath(""), {QStringLiteral("joined.bin")}), clock, saveAccepted),
    }, 120000);
    Form1->show();
    clock.start();
    WorstStep worst;
    Form1->N1Click(nullptr);
    const double shown = clock.nsecsElapsed() / 1e9;
    QCoreApplication::processEvents();
    const double worstMs = worst.Stop();
    const bool complete = script.Done() && Form1->OpenDialog1->Files.size() == count;
    std::printf("bench joinsetup    parts=%d listed=%.3fs select_all=%.3fs accept_to_reminder=%.3fs "
                "save_to_panel=%.3fs worst_ui_step=%.1fms%s\n",
                count, listed, openAccepted - listed, reminded - openAccepted, shown - saveAccepted, worstMs,
                complete ? "" : " (the set-up did not complete)");
    std::fflush(stdout);
    Form1->hide();
}

} // namespace bench
