#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <utility>

#include <QObject>

class QWidget;

// The application object: title, the forms in creation order, the message loop and the
// default error display. One instance, reached through Application().
class TApplication {
public:
    QString Title;

    // The first form created is the main window; the loop ends when it closes.
    template <class Form>
    void CreateForm(Form*& reference)
    {
        reference = new Form();
        Register(reference);
    }

    // Before anything else: from here on what a call to the UI thread raises, with no caller
    // waiting for it, is shown in the error box.
    void Initialize();
    QWidget* MainForm() const { return mainForm_; }
    // Shows the main window and runs the message loop until it closes.
    int Run();

    // The default error box: stop icon, caption = Title, one OK, the "." rule.
    void ShowException(const std::exception& e);

    // Runs an event handler so that no exception crosses Qt's event dispatch.
    void Guard(const std::function<void()>& handler);

private:
    void Register(QWidget* form);
    QWidget* mainForm_ = nullptr;
};

TApplication& Application();

// A plain message box: no icon, one OK, centred on the screen, caption = title.
void ShowMessage(const QString& text);
// A question with Да and Нет, owned by the main window: whether Да was chosen. Нет is the default
// unless Да is the answer that loses nothing.
bool AskYesNo(const QString& text, bool yesByDefault = false);

// CR and CR LF inside a message are line breaks on screen.
QString MessageBoxText(const QString& text);

// Binds a Qt signal to a handler (void Handler(QObject* Sender)) through the guard.
template <class Sender, class Signal, class Receiver>
void BindEvent(Sender* sender, Signal signal, Receiver* receiver, void (Receiver::*handler)(QObject*))
{
    QObject::connect(sender, signal, receiver, [sender, receiver, handler] {
        Application().Guard([&] { (receiver->*handler)(sender); });
    });
}
