#include "toolkit/application.h"

#include "toolkit/exceptions.h"
#include "toolkit/thread.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>

namespace {

// Centres itself on the screen once its final size is known.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
};

void RunBox(QMessageBox::Icon icon, const QString& text)
{
    CentredMessageBox box(icon, Application().Title, MessageBoxText(text), QMessageBox::Ok);
    // Paths and messages are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// Closing the main window ends the loop, whatever other window is still open.
class MainFormCloseFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            QCoreApplication::quit();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TApplication& Application()
{
    static TApplication instance;
    return instance;
}

void TApplication::Register(QWidget* form)
{
    if (!mainForm_) {
        mainForm_ = form;
        // Closing the main window ends the program at once.
        form->installEventFilter(new MainFormCloseFilter(form));
    } else {
        form->setAttribute(Qt::WA_QuitOnClose, false);
    }
}

void TApplication::Initialize()
{
    TThread::SetFailureHook([this](const std::exception& e) { ShowException(e); });
}

int TApplication::Run()
{
    if (mainForm_)
        mainForm_->show();
    return QApplication::exec();
}

void TApplication::ShowException(const std::exception& e)
{
    RunBox(QMessageBox::Critical, ErrorBoxText(e));
}

void TApplication::Guard(const std::function<void()>& handler)
{
    CatchAll(handler, [this](const std::exception& e) { ShowException(e); });
}

void ShowMessage(const QString& text)
{
    RunBox(QMessageBox::NoIcon, text);
}

QString MessageBoxText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}
