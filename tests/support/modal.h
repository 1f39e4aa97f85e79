#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Answers modal windows from a timer, one step per window, in order. A step gets the modal
// widget and returns true once it has dealt with it (false: try again at the next tick).
// Each step waits for a modal widget other than the one the step before dealt with, for at most
// `timeoutMs` from the step before: then the test fails at once, naming the window that the step
// would not take (which is closed, so that the test goes on) or saying that none came.
class TSelectDir;

class ModalScript {
public:
    using Step = std::function<bool(QWidget*)>;
    explicit ModalScript(std::vector<Step> steps, int timeoutMs = 20000);
    ~ModalScript();
    // How many steps found their window.
    int Answered() const { return state_->answered; }
    bool Done() const { return state_->answered == static_cast<int>(state_->steps.size()); }

private:
    struct State {
        std::vector<Step> steps;
        int answered = 0;
        QPointer<QWidget> last;
    };
    std::shared_ptr<State> state_;
    class QTimer* timer_;
};

// What a message box showed.
struct BoxSeen {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton; // what Enter presses
    bool applicationModal = false;
};

// Records a message box and presses its first button (or the one whose text is `press`).
ModalScript::Step AnswerBox(std::shared_ptr<BoxSeen> seen, const QString& press = QString());
// Chooses files in a file dialog: `names` in `directory` (several are quoted, as the dialog takes them).
ModalScript::Step ChooseFiles(const QString& directory, const QStringList& names);
// Types `names` into a file dialog's name field key by key, as a user does, once `directory` is
// listed, then Enter.
ModalScript::Step TypeFiles(const QString& directory, const QString& names);
// Pastes `names` into a file dialog's name field with Ctrl+V, once `directory` is listed, then
// Enter.
ModalScript::Step PasteFiles(const QString& directory, const QString& names);
// Selects every file the dialog lists (a click in its list, Ctrl+A) and accepts with Enter; `listed`, when given, gets
// the names in view order.
ModalScript::Step ChooseAllFiles(const QString& directory, std::shared_ptr<QStringList> listed);
// In `directory`, a click marks the first file in the view; then `prefix` is typed into the name
// field, the completer's first proposal taken with Down and Enter in its popup, and Enter accepts.
ModalScript::Step CompleteName(const QString& directory, const QString& prefix);
// What a file dialog showed: the names it listed in `directory`, in view order, and its buttons.
struct FileDialogSeen {
    bool seen = false;
    QStringList listed;
    QStringList buttons;
};
// Records a file dialog opened on `directory`, then cancels it.
ModalScript::Step LookAndCancel(const QString& directory, std::shared_ptr<FileDialogSeen> seen);
// Notes the folder a file dialog opened in, then lets `next` deal with it.
ModalScript::Step NoteFolder(std::shared_ptr<QString> folder, ModalScript::Step next);
// Notes the name a file dialog proposed in its name field as it opened, then lets `next` deal with it.
ModalScript::Step NoteProposedName(std::shared_ptr<std::optional<QString>> name, ModalScript::Step next);
// Rejects whatever dialog is modal.
ModalScript::Step Cancel();

// How the directory chooser opened.
struct ChooserSeen {
    bool seen = false;
    QString directory;
    QString highlighted;
};
// Deals with the directory chooser: records how it opened, then `act` closes it.
ModalScript::Step InChooser(std::shared_ptr<ChooserSeen> seen, std::function<void(TSelectDir*)> act);
void PressOK(TSelectDir* chooser);
