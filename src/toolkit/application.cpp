#include "toolkit/application.h"

#include "toolkit/exceptions.h"
#include "toolkit/thread.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>

#include <cstdlib>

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

int TApplication::Run()
{
    if (mainForm_)
        mainForm_->show();
    const int code = QApplication::exec();
    // A worker may still be copying: end the process here rather than destroy a running thread.
    // What it wrote so far is already with the system.
    if (TThread::Running() > 0)
        std::_Exit(code);
    return code;
}

void TApplication::ShowException(const std::exception& e)
{
    RunBox(QMessageBox::Critical, ErrorBoxText(ExceptionMessage(e)));
}

void TApplication::Guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(Exception(QStringLiteral("Unknown exception")));
    }
}

void ShowMessage(const QString& text)
{
    RunBox(QMessageBox::NoIcon, text);
}

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString MessageBoxText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}
