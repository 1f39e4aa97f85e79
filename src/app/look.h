#pragma once

#include <QColor>

class QWidget;

// What both forms look like: the sky-blue background and the designed font's pixel height.
inline constexpr QColor FormColour(166, 202, 240);
inline constexpr int FormFontPixels = 13;

// Fills the form's background with the form colour.
void PaintFormColour(QWidget* form);
