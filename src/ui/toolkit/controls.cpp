#include "toolkit/controls.h"

#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <utility>

TLabel::TLabel(const QString& caption, QWidget* parent, bool autoSize)
    : TCaptioned<QLabel>(caption, parent), autoSize_(autoSize)
{
}

void TLabel::SetCaption(const QString& caption)
{
    setText(caption);
    // Runs after setText because sizeHint measures the new text; it can also narrow the label.
    if (autoSize_)
        resize(sizeHint().width(), height());
}

bool PlainKey(const QKeyEvent* event)
{
    // The keypad's Enter carries KeypadModifier, so that bit is masked out first.
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

TButton::TButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{
}

namespace {

bool IsEnter(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

void TButton::keyPressEvent(QKeyEvent* event)
{
    // A held Enter repeats, and only its first press clicks. Which press is the first is told by
    // what this button saw, not by the event's repeat mark: where the release of an Enter went to
    // a window that closed (a dialog accepted with it), the next press comes marked as a repeat
    // (seen under wine, where the first Enter after Tab did nothing).
    if (PlainKey(event) && IsEnter(event)) {
        if (!std::exchange(enterDown_, true))
            animateClick();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void TButton::keyReleaseEvent(QKeyEvent* event)
{
    if (IsEnter(event) && !event->isAutoRepeat())
        enterDown_ = false;
    QPushButton::keyReleaseEvent(event);
}

void TButton::focusOutEvent(QFocusEvent* event)
{
    enterDown_ = false;
    QPushButton::focusOutEvent(event);
}

QFont FormFont(int pixelHeight, bool bold)
{
    // Where MS Sans Serif is absent, fonts of about its widths keep the captions inside their
    // designed rectangles; DejaVu Sans, wider, is the last resort.
    static const bool substituted = [] {
        // The substitution list is application-wide, so the static initialiser adds to it once.
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
        return true;
    }();
    Q_UNUSED(substituted);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QPoint FittedPosition(const QRect& frame, const QRect& available)
{
    // QRect::right() is left + width - 1, hence the + 1. With 0..999 available, a 300-wide frame
    // at 900 moves to 700; a 1200-wide one gives -200, which the outer max raises to 0.
    const int x = std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

void CentreOnOwner(QWidget* window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QWidget* owner = window->parentWidget();
    const QPoint centre = owner ? owner->frameGeometry().center() : available.center();
    window->move(FittedPosition(QRect(centre - window->rect().center(), window->frameGeometry().size()), available));
}
