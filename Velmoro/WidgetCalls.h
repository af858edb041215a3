#pragma once

#include <QMetaObject>
#include <QMetaType>
#include <QString>

#include "ThreadHandOff.h"

class QLabel;

// Widget changes that work from any thread: the widget's method is called by
// name with the automatic connection, so the call runs at once on the GUI
// thread and is queued from a task. Queued calls reach the GUI thread in the
// order in which they were made, also those a GuiBatch holds. A widget that
// was not found (null) is skipped.

inline void WidgetCall(QObject* widget, const char* method)
{
    if (widget == nullptr)
        return;
    if (GuiBatch::Holds(widget)) {
        GuiBatch::Add(widget, [widget, method] { QMetaObject::invokeMethod(widget, method, Qt::DirectConnection); });
        return;
    }
    HandOver(GuiQueue());
    QMetaObject::invokeMethod(widget, method, Qt::AutoConnection);
}

template <typename T>
void WidgetCall(QObject* widget, const char* method, const T& value)
{
    if (widget == nullptr)
        return;
    if (GuiBatch::Holds(widget)) {
        // The value is copied: the call runs after the caller's has returned.
        GuiBatch::Add(widget, [widget, method, value] {
            QMetaObject::invokeMethod(widget, method, Qt::DirectConnection,
                                      QArgument<T>(QMetaType::fromType<T>().name(), value));
        });
        return;
    }
    HandOver(GuiQueue());
    QMetaObject::invokeMethod(widget, method, Qt::AutoConnection,
                              QArgument<T>(QMetaType::fromType<T>().name(), value));
}

// Shows an image of the resources in the label. Only the resource name
// crosses threads: the pixmap is made on the GUI thread, where alone pixmaps
// may be made.
void WidgetPicture(QLabel* label, const QString& resource);
