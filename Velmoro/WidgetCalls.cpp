#include "WidgetCalls.h"

#include <QLabel>
#include <QPixmap>

void WidgetPicture(QLabel* label, const QString& resource)
{
    if (label == nullptr)
        return;
    QMetaObject::invokeMethod(
        label, [label, resource] { label->setPixmap(QPixmap(resource)); }, Qt::AutoConnection);
}
