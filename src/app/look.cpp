/*
 * Recolours a form through a changed copy of its own palette.
 */
#include "app/look.h"

#include <QPalette>
#include <QWidget>

void PaintFormColour(QWidget* form)
{
    QPalette sky = form->palette();
    sky.setColor(QPalette::Window, FormColour);
    // Disabled is left out, so greyed controls keep the theme's text colour.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
            sky.setColor(group, role, FormTextColour);
    form->setPalette(sky);
    form->setAutoFillBackground(true);
}
