#pragma once

// What the window tests read off the real window: the reader actions, the
// information box, the busy state and the tasks it ran; and the cards they
// put into the readers.

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QObject>
#include <QStringList>

#include <string>
#include <vector>

#include "Velmoro.h"
#include "VelmoroRig.h"
#include "simulators/card/SimCardDescription.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QInfoBox.h"
#include "widgets/QSpinner.h"

// The first-generation eID card's answer-to-reset as the card registry holds it.
inline const char* const EidAtr = "3BFF1300008131FE450031B9640444ECC17394018082900012";

// A card of the eID type with the applet in this status: it opens the local
// channel with the test keys of the rig's settings and holds no more than its
// serial-number file.
inline SimCardDescription KnownCard(int status)
{
    SimCardDescription description = SimCardDescription::Parse(std::string("atr ") + EidAtr
                                                                + "\nauthentication generation=1\napplet-status "
                                                                + std::to_string(status) + "\n");
    description.files = {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile())};
    return description;
}

// A card with an answer-to-reset that no card type claims.
inline SimCardDescription UnknownCard()
{
    return SimCardDescription::Parse("applet-status 4\n");
}

inline QList<QAction*> ReaderActions(Velmoro& window)
{
    return window.findChild<QMenu*>("menuReader")->actions();
}

inline QAction* ReaderAction(Velmoro& window, const QString& reader)
{
    for (QAction* action : ReaderActions(window)) {
        if (action->objectName() == reader)
            return action;
    }
    return nullptr;
}

// The text of the information box while it is shown instead of the card panel.
inline QString ShownInfo(Velmoro& window)
{
    auto* info = window.findChild<QInfoBox*>();
    return info != nullptr && info->isVisibleTo(&window) ? info->text() : QString();
}

inline bool IsIdle(Velmoro& window)
{
    auto* busy = window.findChild<QBusyIndicator*>();
    return window.isEnabled() && !busy->spinner()->isAnimating() && busy->isHidden();
}

// Calls the window's slot by name, directly, with no, one or two text arguments.
inline void InvokeSlot(Velmoro& window, const char* slot, const std::vector<QString>& arguments)
{
    if (arguments.empty())
        QMetaObject::invokeMethod(&window, slot);
    else if (arguments.size() == 1)
        QMetaObject::invokeMethod(&window, slot, Q_ARG(QString, arguments[0]));
    else
        QMetaObject::invokeMethod(&window, slot, Q_ARG(QString, arguments[0]), Q_ARG(QString, arguments[1]));
}

inline QString LabelText(Velmoro& window, const char* name)
{
    auto* label = window.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString("<no %1>").arg(name);
}

// The tasks the window ran, recorded on the GUI thread in the order the
// window's own slots see them.
class TaskWatch : public QObject
{
public:
    explicit TaskWatch(Velmoro& window)
        : _window(window)
    {
        connect(
            &window, &Velmoro::TaskStarting, this, [this](const QString& message) { started << message; },
            Qt::QueuedConnection);
        connect(
            &window, &Velmoro::TaskFinished, this,
            [this](bool hasError, const QString& errorMessage, const QString& information) {
                ++finished;
                if (hasError)
                    errors << errorMessage;
                informations << information;
            },
            Qt::QueuedConnection);
    }

    QStringList started;
    QStringList errors;
    // The information text of every finished task, empty ones included.
    QStringList informations;
    int finished = 0;

    // Waits until count tasks have finished and the window is idle again.
    bool WaitForFinished(int count, int boundMs = 20000)
    {
        return WaitFor([&] { return finished >= count && IsIdle(_window); }, boundMs);
    }

private:
    Velmoro& _window;
};
