#pragma once

#include <QColor>

class QWidget;

// What both forms look like: the sky-blue background and the designed font's pixel height.
inline constexpr QColor FormColour(166, 202, 240);
inline constexpr QColor FormTextColour(0, 0, 0);
inline constexpr int FormFontPixels = 13;

// Fills the form's background with the form colour, and writes the text on it (labels, group
// titles, radio buttons, the menu bar) in a colour that reads on it whatever the desktop's theme:
// a dark theme's light text on sky blue would not.
void PaintFormColour(QWidget* form);
