#include "app/windowview.h"

#include "app/mainform.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/taskbar.h"
#include "toolkit/thread.h"

#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

namespace {

void ShowProgress(uint8_t percent)
{
    Form1->ProgressBar1->setValue(percent);
    Form1->Label3->SetCaption(PercentText(percent));
}

} // namespace

void ShowSplitProgress(uint8_t percent)
{
    ShowProgress(percent);
}

void ShowJoinProgress(uint8_t percent)
{
    ShowProgress(percent);
}

WindowView::WindowView(void (*display)(uint8_t))
    : display_(display), form_(Form1)
{
}

void WindowView::Display(uint8_t percent)
{
    if (!form_)
        return;
    display_(percent);
    // Once per percent, as the bar (the end shows 100 again): the taskbar's progress costs the
    // worker nothing.
    if (std::exchange(taskbarShows_, percent) != percent)
        Taskbar::Progress(form_, percent);
}

void WindowView::Begin()
{
    TThread::Synchronize([this] { Display(0); });
}

// The call holds the view itself, not a share of it: the queue serves calls in the order they
// were made, and the end's synchronous call comes after every percent, so each of them has run
// before End returns and the worker, which owns the view, frees it.
void WindowView::Percent(uint8_t percent)
{
    TThread::Queue([this, percent] { Display(percent); });
}

void WindowView::End(const QString& message)
{
    TThread::Synchronize([this, &message] {
        Display(100);
        if (form_)
            Taskbar::AskAttention(form_);
        ShowMessage(message);
        if (form_)
            Taskbar::Clear(form_);
        EnableJobControls();
        // The keyboard is back where the job was started, not on whatever took it while
        // Выполнить was disabled.
        if (form_ && form_->GroupBox1->isVisible())
            form_->Button1->setFocus(Qt::OtherFocusReason);
    });
}
