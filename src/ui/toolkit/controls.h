#pragma once

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <type_traits>

class QWidget;

// A key pressed alone: no modifier but the keypad's own.
bool PlainKey(const QKeyEvent* event);

// A push button that Enter presses too while it has the keyboard, as Windows' buttons do; Space
// as before.
class TButton : public QPushButton {
public:
    TButton(const QString& caption, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool enterDown_ = false;
};

// A captioned control whose caption the platform's font may make wider than its designed
// rectangle (drawn for MS Sans Serif; DejaVu Sans is wider): it then widens to its text, the
// top-left corner and the height kept, whenever its font or style changes.
template <class Control>
class TCaptioned : public Control {
public:
    using Control::Control;

protected:
    bool event(QEvent* event) override
    {
        const bool handled = Control::event(event);
        if (event->type() == QEvent::Polish)
            KeepCaptionInside();
        return handled;
    }
    void changeEvent(QEvent* event) override
    {
        Control::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            KeepCaptionInside();
    }
    void KeepCaptionInside()
    {
        int room = this->contentsRect().width();
        if constexpr (std::is_base_of_v<QAbstractButton, Control>) {
            // Beside the indicator, as the style lays it out.
            QStyleOptionButton option;
            option.initFrom(this);
            room = this->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, this).width();
        }
        const int missing = this->fontMetrics().horizontalAdvance(this->text()) - room;
        if (missing > 0)
            this->resize(this->width() + missing, this->height());
    }
};

// The units' buttons.
using TRadioButton = TCaptioned<QRadioButton>;

// A label that can grow with its text, as a designer label with AutoSize does: the top-left
// corner and the height stay, the width follows the text.
class TLabel : public TCaptioned<QLabel> {
public:
    TLabel(const QString& caption, QWidget* parent, bool autoSize = false);
    void SetCaption(const QString& caption);

private:
    bool autoSize_;
};

// The forms' font, MS Sans Serif, at a pixel height (so that text scales with the geometry), a
// sans-serif of about its widths where it is absent.
QFont FormFont(int pixelHeight, bool bold = false);

// Where a window of this frame goes in the available area: where the frame says when it fits,
// otherwise moved, never shrunk, as little as it takes to lie inside (or start at its top left).
QPoint FittedPosition(const QRect& frame, const QRect& available);
// Moves a window to the centre of its owner (of the screen where it has none), kept on the screen.
void CentreOnOwner(QWidget* window);

// Places a control at fixed pixel geometry inside its parent and names it.
template <class Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}
