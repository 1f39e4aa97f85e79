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
    // Where MS Sans Serif is absent, fonts of about its widths keep the captions inside their
    // designed rectangles; DejaVu Sans, wider, is the last resort.
    static const bool substituted = [] {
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
