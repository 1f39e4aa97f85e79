/*
 * Adjusts widget palettes so that text stays readable under any theme. The form gets fixed
 * colours, while a disabled field's text is blended towards its background and measured by
 * contrast ratio.
 */
#include "app/look.h"

#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// A share of 0 gives from, 1 gives to.
QColor Blend(const QColor& from, const QColor& to, double share)
{
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * share),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * share),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * share));
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b)
{
    // Relative luminance, from the sRGB components made linear.
    auto luminance = [](const QColor& colour) {
        auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger luminance first makes the argument order irrelevant. The 0.05 also keeps
    // black from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void PaintFormColour(QWidget* form)
{
    QPalette sky = form->palette();
    sky.setColor(QPalette::Window, FormColour);
    // Disabled is left out, so disabled captions keep the theme's own dimmed colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
            sky.setColor(group, role, FormTextColour);
    // The buttons' dark text on a face of their own that it reads on, under any theme.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        sky.setColor(group, QPalette::Button, ButtonFaceColour);
    form->setPalette(sky);
    form->setAutoFillBackground(true);
}

void KeepDisabledTextReadable(QWidget* field)
{
    QPalette palette = field->palette();
    const QColor base = palette.color(QPalette::Disabled, QPalette::Base);
    const QColor text = palette.color(QPalette::Active, QPalette::Text);
    // Still dimmer than enabled text, so the field looks disabled, but no dimmer than reads.
    QColor shown = text;
    // Goes from the dimmest blend towards full text colour, so the first that passes is the
    // dimmest readable one. Black on white fails at 0.5 (about 4.0) and passes at 0.45 (about
    // 4.8). If none passes, the undimmed text colour stays.
    for (double share = 0.5; share > 0; share -= 0.05) {
        const QColor dimmed = Blend(text, base, share);
        if (ContrastRatio(dimmed, base) >= ReadableContrast) {
            shown = dimmed;
            break;
        }
    }
    palette.setColor(QPalette::Disabled, QPalette::Text, shown);
    field->setPalette(palette);
}
