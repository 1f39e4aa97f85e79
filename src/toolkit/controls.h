#pragma once

#include <QLabel>

class QWidget;

// A label that can grow with its text, as a designer label with AutoSize does: the top-left
// corner and the height stay, the width follows the text.
class TLabel : public QLabel {
public:
    TLabel(const QString& caption, QWidget* parent, bool autoSize = false);
    void SetCaption(const QString& caption);

private:
    bool autoSize_;
};

// The form library's font: MS Sans Serif at a pixel height, a sans-serif substitute where absent.
QFont FormFont(int pixelHeight, bool bold = false);

// Places a control at fixed pixel geometry inside its parent and names it.
template <class Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}
