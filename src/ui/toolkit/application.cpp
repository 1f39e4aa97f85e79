#include "toolkit/application.h"

#include "toolkit/controls.h"
#include "toolkit/exceptions.h"
#include "toolkit/thread.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QTextDocument>
#include <QTextOption>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QWidget>

namespace {

constexpr QChar BreakHere(0x200B); // zero-width space: a line may break after it

// What a box shows of a name or path in quotes («…»): its lines break after a separator, never
// at a space inside a folder's name. Its spaces do not break (no-break spaces), and each
// separator is followed by a place to break, which Unicode's rules give a slash only before a
// letter and a backslash never.
QString BreakingAtSeparators(const QString& text)
{
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        quoted = c == QChar(0x00AB) || (quoted && c != QChar(0x00BB));
        shown += quoted && c == QLatin1Char(' ') ? QChar(QChar::Nbsp) : c;
        const bool separator = c == QLatin1Char('/') || c == QLatin1Char('\\');
        if (quoted && separator && i + 1 < text.size() && text[i + 1] != QChar(0x00BB))
            shown += BreakHere;
    }
    return shown;
}

// What a copy from a box gives: the text as written, without the places to break.
QString AsWritten(QString shown)
{
    shown.remove(BreakHere);
    shown.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    shown.replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    return shown;
}

// The text of a box, broken where words break and, where no such place serves, anywhere: Qt's own
// label breaks lines only where words may break, and a Windows path has no such place (a
// backslash is not one), so a long one was cut at the box's edge. The label sets its wrapping
// anew whenever it lays its text out again after a change, so the wrapping is set before every
// measure and every paint, once the label has laid its text out.
class WrappingLabel : public QLabel {
public:
    WrappingLabel(const QLabel& shown, int widest, QWidget* parent)
        : QLabel(BreakingAtSeparators(shown.text()), parent)
    {
        setObjectName(QStringLiteral("tarmina_msgbox_text"));
        setTextFormat(Qt::PlainText);
        // Selectable, whatever the style says: only then does the label lay its text out in a
        // document, whose wrapping can break a path anywhere (the Windows style selects nothing).
        setTextInteractionFlags(shown.textInteractionFlags() | Qt::TextSelectableByMouse);
        setAlignment(shown.alignment());
        setContentsMargins(shown.contentsMargins());
        setWordWrap(true);
        // One line as wide as the text needs, up to `widest`, as Qt's box would have it.
        int natural = 0;
        for (const QString& line : text().split(QLatin1Char('\n')))
            natural = std::max(natural, fontMetrics().horizontalAdvance(line));
        setMinimumWidth(std::min(natural + 1, widest));
    }

    int heightForWidth(int width) const override
    {
        BreakAnywhere();
        return QLabel::heightForWidth(width);
    }
    QSize sizeHint() const override
    {
        BreakAnywhere();
        return QLabel::sizeHint();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        BreakAnywhere();
        QLabel::paintEvent(event);
    }
    // A copy gives the text as written (a path pasted elsewhere finds its file), by the keys and by
    // the menu, which has the label's own two commands in Qt's words.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Copy))
            Copy();
        else
            QLabel::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu menu(this);
        QAction* copy = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this, &WrappingLabel::Copy);
        copy->setShortcut(QKeySequence::Copy);
        copy->setEnabled(hasSelectedText());
        QAction* all = menu.addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"),
                                      this, [this] { setSelection(0, static_cast<int>(text().size())); });
        all->setShortcut(QKeySequence::SelectAll);
        menu.exec(event->globalPos());
    }

private:
    void Copy() const
    {
        if (hasSelectedText())
            QGuiApplication::clipboard()->setText(AsWritten(selectedText()));
    }

    void BreakAnywhere() const
    {
        QLabel::heightForWidth(std::max(width(), 1)); // lays the text out, with the label's own wrapping
        if (auto* text = findChild<QTextDocument*>()) {
            QTextOption option = text->defaultTextOption();
            if (option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
                option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                text->setDefaultTextOption(option);
            }
        }
    }
};

// Centres itself on the screen once its final size is known, its text in a WrappingLabel. Qt's
// own label stays, hidden, and keeps the text the box reports.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label && !wrapped_) {
            wrapped_ = true;
            QScreen* screen = QGuiApplication::primaryScreen();
            // Qt's own widest box before it wraps.
            const int widest = screen ? std::min(screen->availableGeometry().width() / 2, 500) : 500;
            auto* wrapping = new WrappingLabel(*label, widest, this);
            delete layout()->replaceWidget(label, wrapping);
            label->hide();
        }
        QMessageBox::showEvent(event);
        FitTextAndCentre();
    }

    // Qt sizes the box anew at every layout request, for its own label: the size is made to fit
    // the text again after it.
    bool event(QEvent* event) override
    {
        const bool handled = QMessageBox::event(event);
        if (event->type() == QEvent::LayoutRequest && wrapped_)
            FitTextAndCentre();
        return handled;
    }

private:
    void FitTextAndCentre()
    {
        layout()->activate();
        const int width = std::max(this->width(), layout()->totalMinimumSize().width());
        // Before the label is laid out in the layout the layout knows no height for a width (-1):
        // the size stays as Qt's box made it until the next layout request.
        const int height = layout()->totalHeightForWidth(width);
        const QSize fits(width, height);
        if (height >= 0 && size() != fits)
            setFixedSize(fits);
        // Over its owner, the main window, where there is one.
        CentreOnOwner(this);
    }

    bool wrapped_ = false;
};

// The button pressed; `preferred`, where given, is the one Enter presses.
QMessageBox::StandardButton RunBox(QMessageBox::Icon icon, const QString& text,
                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                   QMessageBox::StandardButton preferred = QMessageBox::NoButton)
{
    // Owned by the main window: no taskbar entry of its own.
    CentredMessageBox box(icon, Application().Title, MessageBoxText(text), buttons, Application().MainForm());
    // Paths and messages are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    if (preferred != QMessageBox::NoButton)
        box.setDefaultButton(preferred);
    return static_cast<QMessageBox::StandardButton>(box.exec());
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

bool AskYesNo(const QString& text, bool yesByDefault)
{
    // Enter, pressed once too often, writes nothing.
    return RunBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                  yesByDefault ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}

QString MessageBoxText(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}
