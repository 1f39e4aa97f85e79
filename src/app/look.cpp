#include "app/look.h"

#include <QPalette>
#include <QWidget>

void PaintFormColour(QWidget* form)
{
    QPalette sky = form->palette();
    sky.setColor(QPalette::Window, FormColour);
    form->setPalette(sky);
    form->setAutoFillBackground(true);
}
