#include "support/modal.h"

#include "support/window.h"

#include "app/selectdir.h"
#include "toolkit/dirlist.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QListView>
#include <QTest>
#include <QTimer>

namespace {

// A window as a failure names it: its kind and its title.
QString Described(const QWidget* window)
{
    return QStringLiteral("%1 «%2»").arg(QString::fromLatin1(window->metaObject()->className()), window->windowTitle());
}

// The script fails the test at once and closes what it waited on: the test goes on from the modal
// loop it was held in, instead of hanging there until Qt Test's watchdog.
void FailScript(const QString& why, QWidget* modal)
{
    QTest::qFail(qPrintable(why), __FILE__, __LINE__);
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else if (modal)
        modal->close();
}

} // namespace

ModalScript::ModalScript(std::vector<Step> steps, int timeoutMs)
    : state_(std::make_shared<State>()), timer_(new QTimer)
{
    state_->steps = std::move(steps);
    auto state = state_;
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(timer_, &QTimer::timeout, [state, started, timeoutMs, timer = timer_] {
        if (state->answered >= static_cast<int>(state->steps.size())) {
            timer->stop();
            return;
        }
        QWidget* modal = QApplication::activeModalWidget();
        const bool waiting = !modal || !modal->isVisible() || modal == state->last;
        if (!waiting && state->steps[state->answered](modal)) {
            state->last = modal;
            ++state->answered;
            started->restart();
            return;
        }
        if (started->elapsed() <= timeoutMs)
            return;
        timer->stop();
        const int step = state->answered + 1;
        if (waiting)
            FailScript(QStringLiteral("step %1 of the modal script: no window came within %2 ms").arg(step).arg(timeoutMs),
                       nullptr);
        else
            FailScript(QStringLiteral("step %1 of the modal script: %2 is not the window it answers")
                           .arg(step)
                           .arg(Described(modal)),
                       modal);
    });
    timer_->start(10);
}

ModalScript::~ModalScript()
{
    // Takes the connection and its lambda along, so no step runs after the script is gone, even if
    // some were left unanswered.
    delete timer_;
}

ModalScript::Step AnswerBox(std::shared_ptr<BoxSeen> seen, const QString& press)
{
    return [seen, press](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons.clear();
        QAbstractButton* chosen = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            const QString text = button->text().remove(QLatin1Char('&'));
            seen->buttons << text;
            if (!chosen && (press.isEmpty() || text == press))
                chosen = button;
        }
        seen->applicationModal = box->windowModality() == Qt::ApplicationModal;
        seen->defaultButton = box->defaultButton() ? box->defaultButton()->text().remove(QLatin1Char('&')) : QString();
        if (chosen)
            QTest::mouseClick(chosen, Qt::LeftButton);
        else
            box->done(0);
        return true;
    };
}

ModalScript::Step ChooseFiles(const QString& directory, const QStringList& names)
{
    return [directory, names](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        dialog->setDirectory(directory);
        QStringList quoted;
        // A single name goes in as it is; two become "a.txt" "b.txt", each in quotes with a space
        // between.
        for (const QString& name : names)
            quoted << (names.size() > 1 ? QLatin1Char('"') + name + QLatin1Char('"') : name);
        // This object name belongs to Qt's own widget dialog, so the step needs a dialog that is
        // not the platform's native one.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(quoted.join(QLatin1Char(' ')));
        // Queued, so that the step has returned and been counted before accepting can bring up a
        // box of the dialog's own.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
    };
}

namespace {

// A file dialog being pointed at a directory, and how many files the directory holds, counted
// once: counting 20 000 names at every tick would be the longest step the window takes.
struct Listing {
    bool pointed = false;
    int expected = 0;
};

// Points a file dialog at `directory` on the first call; on a later one, once the directory has
// been read, gives the names in view order (when `listed` is given). False until then.
bool ListedIn(QFileDialog* dialog, const QString& directory, Listing& listing, QStringList* listed)
{
    if (!listing.pointed) {
        listing.expected = static_cast<int>(QDir(directory).entryList(QDir::Files).size());
        dialog->setDirectory(directory);
        listing.pointed = true;
        // The model fills in while the event loop runs, so the rows are looked at on a later tick
        // at the earliest.
        return false;
    }
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    // The model is a tree; the rows that count are those below the folder the view shows.
    const QModelIndex root = view->rootIndex();
    const int rows = view->model()->rowCount(root);
    // With 3 files expected, 2 rows mean another tick and 3 let the step go on. An expected count
    // of 0 never passes, so the directory must hold at least one file.
    if (rows < listing.expected || listing.expected == 0)
        return false; // the directory is still being read
    if (listed) {
        listed->clear();
        for (int row = 0; row < rows; ++row)
            *listed << view->model()->index(row, 0, root).data().toString();
    }
    return true;
}

} // namespace

namespace {

// A click on the first file in the view shown (the list or the details), through the window.
void ClickFirstFile(QFileDialog* dialog)
{
    QAbstractItemView* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (!view->isVisible())
        view = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    const QModelIndex first = view->model()->index(0, 0, view->rootIndex());
    // visualRect() is in viewport coordinates while the click goes to the window, hence the
    // mapping to the dialog.
    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, view->viewport()->mapTo(dialog, view->visualRect(first).center()));
}

} // namespace

ModalScript::Step LookAndCancel(const QString& directory, std::shared_ptr<FileDialogSeen> seen)
{
    // Made outside the closure, so that it lasts from tick to tick and copies of the step share
    // it.
    auto listing = std::make_shared<Listing>();
    return [directory, seen, listing](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !ListedIn(dialog, directory, *listing, &seen->listed))
            return false;
        seen->seen = true;
        seen->buttons.clear();
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            if (button->isVisible() && !button->text().isEmpty())
                seen->buttons << button->text().remove(QLatin1Char('&'));
        dialog->reject();
        return true;
    };
}

namespace {

// Once `directory` is listed, the name field gets the keyboard, `enter` puts names in it as a user
// does, and Enter accepts.
ModalScript::Step IntoNameField(const QString& directory, std::function<void(QFileDialog*)> enter)
{
    auto listing = std::make_shared<Listing>();
    return [directory, enter, listing](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !ListedIn(dialog, directory, *listing, nullptr))
            return false;
        // Keys are sent to the window and reach whichever widget has the focus, so this comes
        // before `enter`.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setFocus();
        enter(dialog);
        // Once this step has returned: the Enter may bring a box of the dialog's own (a name not
        // found), which the script's next step answers.
        QTimer::singleShot(0, dialog, [dialog] { PressKey(dialog, Qt::Key_Return); });
        return true;
    };
}

} // namespace

ModalScript::Step TypeFiles(const QString& directory, const QString& names)
{
    return IntoNameField(directory, [names](QFileDialog* dialog) { TypeKeys(dialog, names); });
}

ModalScript::Step PasteFiles(const QString& directory, const QString& names)
{
    return IntoNameField(directory, [names](QFileDialog* dialog) {
        // Replaces whatever the clipboard held, and has to be set before the Ctrl+V that reads it.
        QGuiApplication::clipboard()->setText(names);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    });
}

ModalScript::Step ChooseAllFiles(const QString& directory, std::shared_ptr<QStringList> listed)
{
    auto listing = std::make_shared<Listing>();
    return [directory, listed, listing](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !ListedIn(dialog, directory, *listing, listed.get()))
            return false;
        // As a user does: a click on the first file, Ctrl+A, Enter, all through the window.
        ClickFirstFile(dialog);
        // Relies on the click before it: the view must have the focus for Ctrl+A to select files
        // and not text in the name field.
        QTest::keyClick(dialog->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        PressKey(dialog, Qt::Key_Return);
        return true;
    };
}

ModalScript::Step CompleteName(const QString& directory, const QString& prefix)
{
    auto listing = std::make_shared<Listing>();
    auto typed = std::make_shared<bool>(false);
    return [directory, prefix, listing, typed](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !ListedIn(dialog, directory, *listing, nullptr))
            return false;
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The step works in two phases. The first tick after listing types the prefix and returns
        // false, which lets the completer work; later ticks skip the typing and only look for the
        // popup.
        if (!*typed) {
            ClickFirstFile(dialog);
            field->setFocus();
            // Clears whatever the click put in the field, so that the completer sees the prefix
            // alone.
            field->clear();
            TypeKeys(dialog, prefix);
            *typed = true;
            return false;
        }
        QWidget* popup = field->completer() ? field->completer()->popup() : nullptr;
        if (!popup || !popup->isVisible())
            return false; // the completer has not proposed yet
        // These two keys go to the popup itself: Down marks the first proposal and Return takes
        // it. The Return after them goes to the dialog and accepts.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
        PressKey(dialog, Qt::Key_Return);
        return true;
    };
}

ModalScript::Step NoteFolder(std::shared_ptr<QString> folder, ModalScript::Step next)
{
    return [folder, next](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return false;
        // Noted once only, so `folder` must start out empty. `next` may point the dialog elsewhere
        // and return false; on the following tick the directory would no longer be the one it
        // opened in.
        if (folder->isEmpty())
            *folder = dialog->directory().absolutePath();
        return next(modal);
    };
}

ModalScript::Step NoteProposedName(std::shared_ptr<std::optional<QString>> name, ModalScript::Step next)
{
    return [name, next](QWidget* modal) {
        auto* field = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!qobject_cast<QFileDialog*>(modal) || !field)
            return false;
        if (!*name)
            *name = field->text();
        return next(modal);
    };
}

ModalScript::Step Cancel()
{
    return [](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog)
            return false;
        // Queued, so the dialog closes after the step has returned and been counted.
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        return true;
    };
}

ModalScript::Step InChooser(std::shared_ptr<ChooserSeen> seen, std::function<void(TSelectDir*)> act)
{
    return [seen, act](QWidget* modal) {
        auto* chooser = dynamic_cast<TSelectDir*>(modal);
        if (!chooser)
            return false;
        seen->seen = true;
        // Both values are read before `act`, which may change the selection or close the chooser.
        seen->directory = chooser->DirectoryListBox1->Directory();
        seen->highlighted = chooser->DirectoryListBox1->HighlightedPath();
        // The step counts as answered whatever `act` did, and the script will not offer this
        // chooser again, so `act` has to close it.
        act(chooser);
        return true;
    };
}

void PressOK(TSelectDir* chooser) { QTest::mouseClick(chooser->OKBtn, Qt::LeftButton); }
