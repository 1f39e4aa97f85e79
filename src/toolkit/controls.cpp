#include "toolkit/controls.h"

#include <QFont>

TLabel::TLabel(const QString& caption, QWidget* parent, bool autoSize)
    : QLabel(caption, parent), autoSize_(autoSize)
{
}

void TLabel::SetCaption(const QString& caption)
{
    setText(caption);
    if (autoSize_)
        resize(sizeHint().width(), height());
}

QFont FormFont(int pixelHeight, bool bold)
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}
