/*
 * Makes the pixmap inside the call handed over to the label's thread.
 */
#include "WidgetCalls.h"

#include <QLabel>
#include <QPixmap>

void WidgetPicture(QLabel* label, const QString& resource)
{
    if (label == nullptr)
        return;
    CallInThreadOf(label, [label, resource] { label->setPixmap(QPixmap(resource)); });
}
