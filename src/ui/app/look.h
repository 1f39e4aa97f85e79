#pragma once

#include <QColor>

class QWidget;

// What both forms look like: the sky-blue background and the designed font's pixel height.
inline constexpr QColor FormColour(166, 202, 240);
inline constexpr QColor FormTextColour(0, 0, 0);
inline constexpr int FormFontPixels = 13;
// The face of the push buttons, as Windows paints it.
inline constexpr QColor ButtonFaceColour(240, 240, 240);
// The least contrast at which text reads (WCAG 2, AA).
inline constexpr double ReadableContrast = 4.5;

// How far apart two colours are to the eye, as the readability of text is measured (WCAG 2):
// from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);

// Fills the form's background with the form colour, and writes the text on it (labels, group
// titles, radio buttons, the menu bar) in a colour that reads on it whatever the desktop's theme:
// a dark theme's light text on sky blue would not.
void PaintFormColour(QWidget* form);

// A field shown disabled keeps its text readable on its face whatever the theme: the text is
// dimmed, as disabled text is, only as far as it still reads.
void KeepDisabledTextReadable(QWidget* field);
