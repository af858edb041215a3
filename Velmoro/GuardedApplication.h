#pragma once

#include <QApplication>

// The program's application object. Qt's event dispatch cannot carry an
// exception: one that leaves a slot, an event handler or a queued call would
// end the program there. What still escapes is caught here as the last
// resort: it is logged at Critical on "Velmoro", the event counts as not
// handled, and the error box follows once the dispatch has returned (on the
// GUI thread; one box for failures that come together). The program goes on.
class GuardedApplication : public QApplication
{
public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void ShowFailure();

    bool _failureShown = false;
};
