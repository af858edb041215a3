/*
 * Wraps Qt's event delivery in a catch-all and reports a failure in two steps. notify logs it at
 * once, on whichever thread delivered the event, and on the GUI thread goes on to ShowFailure.
 * That queues the message box and holds _failureShown until the user has closed it.
 */
#include "GuardedApplication.h"

#include <QMessageBox>
#include <QThread>

#include <exception>

#include "TaskOutcome.h"
#include "VelmoroLog.h"

using namespace Zor::Middleware::Terminal;

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Critical, "An event handler failed:", e);
    } catch (...) {
        VelmoroLog().Log(Severity::Critical, "An event handler failed.");
    }
    if (QThread::currentThread() == thread())
        ShowFailure();
    return false;
}

void GuardedApplication::ShowFailure()
{
    if (_failureShown)
        return;
    _failureShown = true;
    // Not inside the dispatch that failed: from the event loop, once it has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QWidget* parent = activeModalWidget() != nullptr ? activeModalWidget() : activeWindow();
            QMessageBox::critical(parent, translate("Velmoro", "Error"),
                                  ErrorParagraphs(translate("Velmoro", "Unknown error has occured."), TryAgainText()),
                                  QMessageBox::Ok);
            // Cleared only after the box closes: critical runs an event loop of its own, and
            // handlers failing in it are logged without stacking up more boxes.
            _failureShown = false;
        },
        Qt::QueuedConnection);
}
