// The task frame: busy and idle around TaskStarting and TaskFinished, the
// boxes of a finished task, bold card actions, a task run on the pool with
// its error texts, and closing refused while a task is running or queued.

#include "VelmoroRig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <stdexcept>

#include "Desktop.h"
#include "TaskOutcome.h"
#include "ThreadHandOff.h"
#include "WidgetCalls.h"
#include "Velmoro.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QSpinner.h"
#include "Terminal/foundation/TerminalException.h"

using Zor::Middleware::Terminal::TerminalException;

namespace {

// Looks the indicator up by type on every call, so nothing is cached when the window is replaced.
// A window without one gives null, which the callers use unchecked.
QBusyIndicator* Busy(Velmoro& window)
{
    return window.findChild<QBusyIndicator*>();
}

// Idle needs all three: an enabled window, a stopped spinner and a hidden indicator. isHidden
// reports the indicator's own hidden flag, so the result does not depend on whether the window
// itself is on screen.
bool IsIdle(Velmoro& window)
{
    return window.isEnabled() && !Busy(window)->spinner()->isAnimating() && Busy(window)->isHidden();
}

// What a message box showed before it was closed, and how the window looked then.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool windowWasBusy = false;
};

// The handler keeps references to both arguments, so they must outlive it. Callers declare the
// SeenBox before the handler, which is therefore destroyed first.
std::unique_ptr<ModalHandler> RecordBox(SeenBox& seen, Velmoro& window)
{
    return WhenModal<QMessageBox>([&seen, &window](QMessageBox* box) {
        // Everything is read before the click, because the click closes the box and the window may
        // then leave its busy state.
        seen = {box->windowTitle(), box->text(), box->icon(),
                !window.isEnabled() && Busy(window)->spinner()->isAnimating()};
        box->button(QMessageBox::Ok)->click();
    });
}

// Blocks every thread of the global pool until released, so that a task
// handed to the pool stays queued.
class PoolBlocker
{
public:
    // Fills the pool by starting as many waiting tasks as it has threads: with a maximum of 8,
    // eight tasks each release _started once and then wait on _release.
    PoolBlocker()
    {
        _threads = QThreadPool::globalInstance()->maxThreadCount();
        for (int i = 0; i < _threads; ++i)
            (void)RunOnPool([this] {
                _started.release();
                _release.acquire();
            });
        // Returns only when every blocking task is running. Without this wait, a task handed over
        // next could still find a free thread.
        _started.acquire(_threads);
    }
    // Frees the pool even when a failed check leaves the test early, since QVERIFY returns from
    // the function.
    ~PoolBlocker() { Release(); }
    void Release()
    {
        _release.release(_threads);
        // Makes a second call harmless: after an explicit Release, the destructor releases 0
        // permits.
        _threads = 0;
    }

private:
    int _threads = 0;
    // Counted up by the pool threads and taken by the constructor; _release goes the other way,
    // given by Release and taken by the pool threads.
    QSemaphore _started;
    QSemaphore _release;
};

// Records, on the GUI thread, the texts handed to it.
class CallRecorder : public QObject
{
    Q_OBJECT

public:
    // Invokable so that it can be called by its name as a string. The list has no lock, so calls
    // have to run on the recorder's own thread.
    Q_INVOKABLE void setText(const QString& text) { texts << text; }
    QStringList texts;
};

} // namespace

// All tests share one rig and one window and run in the order they are declared. Each must
// therefore leave the window idle and shown for the next one; the last test is the exception, as
// it leaves the window closed.
class TaskFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        // Closing the window here and there must not end the test program.
        QApplication::setQuitOnLastWindowClosed(false);
        _window = _rig->OpenWindow();
    }
    void cleanupTestCase()
    {
        // The window goes before the rig that opened it.
        _window.reset();
        _rig.reset();
    }

    // Builds six rows: three outcomes, each finished from the GUI thread and from a pool thread.
    // An empty title marks a row in which no box may appear.
    void finishedTask_data()
    {
        QTest::addColumn<bool>("fromPool");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<QString>("additionalInfo");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("logLine");
        const QString error = "<p>Import of certificate failed.</p><p>Invalid password.</p>";
        for (bool pool : {false, true}) {
            const char* thread = pool ? "pool thread" : "GUI thread";
            // The expected log line keeps a space before the line break, because the additional
            // information that follows "finished." is empty here.
            QTest::addRow("silent, %s", thread) << pool << false << "" << "" << "" << int(QMessageBox::NoIcon)
                                                << "Velmoro : Task finished. \n";
            QTest::addRow("information, %s", thread)
                << pool << false << "" << "The card has been successfully locked." << "Information"
                << int(QMessageBox::Information) << "Velmoro : Task finished. The card has been successfully locked.\n";
            QTest::addRow("error, %s", thread) << pool << true << error << "" << "Error" << int(QMessageBox::Critical)
                                               << "Velmoro : Task finished with error: " + error + "\n";
        }
    }

    void finishedTask()
    {
        QFETCH(bool, fromPool);
        QFETCH(bool, hasError);
        QFETCH(QString, errorMessage);
        QFETCH(QString, additionalInfo);
        QFETCH(QString, title);
        QFETCH(int, icon);
        QFETCH(QString, logLine);
        Velmoro& window = *_window;

        // Used for the pool rows only. It announces the start a second time on a window that is
        // already busy, so those rows also show that a single finish ends the busy state after two
        // starts.
        auto emitBoth = [&] {
            emit window.TaskStarting("Working...");
            emit window.TaskFinished(hasError, errorMessage, additionalInfo);
        };
        // Started: busy at once (here, on the GUI thread).
        emit window.TaskStarting("Working...");
        QVERIFY(!window.isEnabled());
        QVERIFY(Busy(window)->spinner()->isAnimating());
        QCOMPARE(Busy(window)->busyText(), QString("Working..."));
        QVERIFY(_rig->ReadLog().find("Velmoro : Task starting: Working...\n") != std::string::npos);

        SeenBox seen;
        // Has to be in place before the finish is emitted, because on the GUI thread the box is
        // open and waiting inside that emit.
        auto box = RecordBox(seen, window);
        if (fromPool) {
            (void)RunOnPool(emitBoth);
            // The window is still busy from the first start, so this cannot succeed too early.
            // Rows without a box wait for idle alone, as their handler never runs.
            QVERIFY(WaitFor([&] { return IsIdle(window) && (title.isEmpty() || box->Handled()); }));
        } else {
            // No wait follows: the emit is expected to return only after the handler has closed
            // the box, with the window idle again.
            emit window.TaskFinished(hasError, errorMessage, additionalInfo);
        }
        QVERIFY(IsIdle(window));
        if (title.isEmpty()) {
            // Gives an unwanted box time to show up before its absence is checked.
            QTest::qWait(100);
            QVERIFY(!box->Handled());
        } else {
            QVERIFY2(box->Handled(), qPrintable(box->Failure()));
            QCOMPARE(seen.title, title);
            QCOMPARE(seen.text, hasError ? errorMessage : additionalInfo);
            QCOMPARE(int(seen.icon), icon);
            // The window is busy until the box has been closed.
            QVERIFY(seen.windowWasBusy);
        }
        QVERIFY2(_rig->ReadLog().find(logLine.toStdString()) != std::string::npos, qPrintable(logLine));
    }

    // Separators are left out first, so that even and odd positions count real actions. Positions
    // 0, 2 and 4 are enabled and must turn bold, 1 and 3 are disabled and must stay normal.
    void enabledCardActionsTurnBold()
    {
        Velmoro& window = *_window;
        auto* menu = window.findChild<QMenu*>("menuCard");
        QList<QAction*> actions;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                actions << action;
        }
        QVERIFY(actions.size() > 4);
        // Shown, as a loaded card shows them (a hidden action is never enabled).
        for (int i = 0; i < actions.size(); ++i) {
            actions[i]->setVisible(true);
            actions[i]->setEnabled(i % 2 == 0);
        }
        // The fonts are checked after a start and a finish. The empty texts keep a box from
        // opening, so no handler is needed.
        emit window.TaskStarting("Working...");
        emit window.TaskFinished(false, "", "");
        for (int i = 0; i < actions.size(); ++i)
            QCOMPARE(actions[i]->font().weight(), i % 2 == 0 ? QFont::Bold : QFont::Normal);
        // Later tests use the same window, so the actions are disabled and hidden again.
        for (QAction* action : actions) {
            action->setEnabled(false);
            action->setVisible(false);
        }
    }

    // Covers the choice of error text. Code -16 has an entry in the details and shows it, -5 has
    // none and gets the unknown error text plus the advice, a foreign exception gets the advice
    // alone, and -13 is listed as silent and shows nothing.
    void taskOnThePool_data()
    {
        QTest::addColumn<int>("thrown"); // 0 none, a TerminalException code, 1 another exception
        QTest::addColumn<QString>("shown"); // the box's text, empty for none
        const QString headline = "<p>Import of certificate failed.</p><p>";
        const QString tryAgain =
            "Please try the action again.\nIf the error persist please contact your System Administrator.";
        QTest::newRow("success") << 0 << "The certificate has been imported.";
        QTest::newRow("code with its own detail") << -16 << headline + "The password is not correct.</p>";
        QTest::newRow("code without one") << -5 << headline + "Unknown error has occured.\n" + tryAgain + "</p>";
        QTest::newRow("another exception") << 1 << headline + tryAgain + "</p>";
        QTest::newRow("quiet code") << -13 << "";
    }

    void taskOnThePool()
    {
        QFETCH(int, thrown);
        QFETCH(QString, shown);
        Velmoro& window = *_window;
        TaskSignals tasks(window);
        QSignalSpy started(&tasks, &TaskSignals::TaskStarting);
        QSignalSpy finished(&tasks, &TaskSignals::TaskFinished);
        // Written by the task on its pool thread and read here only after the finish has been
        // seen.
        QThread* workThread = nullptr;
        TaskFailureTexts texts;
        texts.headline = "Import of certificate failed.";
        texts.details = {{-16, "The password is not correct."}};
        texts.silentCodes = {-13};

        SeenBox seen;
        auto box = RecordBox(seen, window);
        window.RunTask(
            "Importing Certificate...",
            [&]() -> TaskOutcome {
                workThread = QThread::currentThread();
                if (thrown == 1)
                    throw std::runtime_error("file system full");
                // The exception's own text appears in no expected box: what the user sees comes
                // from the headline and the details, chosen by the code.
                if (thrown < 0)
                    throw TerminalException(thrown, "from the card", "");
                return TaskOutcome::Information("The certificate has been imported.");
            },
            texts);
        // The order matters: close is tried only once the finish has been counted and the window
        // is idle. It is repeated until accepted, because closing can still be refused until the
        // task's last call has arrived.
        QVERIFY(WaitFor([&] { return finished.count() == 1 && IsIdle(window) && window.close(); }));
        // The accepted close hid the window, and the tests that follow need it visible.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(workThread != nullptr && workThread != QThread::currentThread());
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.at(0).at(0).toString(), QString("Importing Certificate..."));
        QCOMPARE(finished.count(), 1);
        if (shown.isEmpty()) {
            QVERIFY(!box->Handled());
            // A silent code is reported as a finish without error and with both texts empty,
            // although the task threw.
            QCOMPARE(finished.at(0).at(0).toBool(), false);
            QVERIFY(finished.at(0).at(1).toString().isEmpty() && finished.at(0).at(2).toString().isEmpty());
        } else {
            QVERIFY2(box->Handled(), qPrintable(box->Failure()));
            QCOMPARE(seen.text, shown);
            QCOMPARE(finished.at(0).at(0).toBool(), thrown != 0);
        }
    }

    // A batch holds a task's widget calls until it is flushed or closed, and
    // they then arrive in the order they were made, with a call by name
    // (which is never held) in its place among them; a batch opened inside
    // another holds its calls for the outer one; a call to an object deleted
    // meanwhile is dropped; a call on the object's own thread runs at once.
    void batchedCallsArriveInTheirOrder()
    {
        CallRecorder recorder;
        auto doomed = std::make_unique<CallRecorder>();
        // The worker gets the plain address because the object is deleted during the test. It
        // makes its call while the object still exists, and the deletion falls in the time the
        // call is held.
        CallRecorder* const doomedAddress = doomed.get();
        // The two semaphores run the threads in turns: the worker releases held when it has
        // reached a stage, and the test releases go to let it continue.
        QSemaphore held;
        QSemaphore go;
        QStringList seenWhileHeld;
        // Waits at most 20 seconds, so the worker cannot hang for good if the test stops early.
        const auto waitForTheTest = [&go] { return go.tryAcquire(1, 20000); };
        bool workerWaited = true;

        std::unique_ptr<QThread> worker(QThread::create([&] {
            GuiBatch batch;
            WidgetCall(&recorder, "setText", QString("1"));
            CallInThreadOf(&recorder, [&recorder] { recorder.setText("2"); });
            WidgetCall(doomedAddress, "setText", QString("to the deleted object"));
            held.release();
            // The wait stands first so that it happens even after an earlier timeout, and a false
            // result, once stored, stays false.
            workerWaited = waitForTheTest() && workerWaited;
            // This call is not held, so 1 and 2 have to be sent ahead of it to keep the order.
            // That is why the test sees 1, 2 and 3 at the next stage while the batch is still
            // open.
            InvokeByName(&recorder, "setText", Qt::AutoConnection, Q_ARG(QString, QString("3")));
            WidgetCall(&recorder, "setText", QString("4"));
            {
                // Leaving this scope must not deliver 5; it stays with 4 in the outer batch.
                GuiBatch inner;
                WidgetCall(&recorder, "setText", QString("5"));
            }
            held.release();
            workerWaited = waitForTheTest() && workerWaited;
            GuiBatch::Flush();
            // Held again after the flush and delivered when the batch is destroyed at the end of
            // the thread function.
            WidgetCall(&recorder, "setText", QString("6"));
        }));
        worker->start();

        QVERIFY(held.tryAcquire(1, 20000));
        // Lets a call that was wrongly posted arrive, so that the empty list proves the calls are
        // held.
        QCoreApplication::processEvents();
        QVERIFY2(recorder.texts.isEmpty(), qPrintable(recorder.texts.join(' ')));
        // Deleted while the call to it is waiting in the batch, which must then drop that call.
        doomed.reset();
        go.release();

        QVERIFY(held.tryAcquire(1, 20000));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.texts, (QStringList{"1", "2", "3"}), 20000);
        QCoreApplication::processEvents();
        // 4 and 5 are still held.
        QCOMPARE(recorder.texts, (QStringList{"1", "2", "3"}));
        go.release();

        // Blocks the GUI thread without running its events, so 4, 5 and 6 arrive only in the
        // waiting comparison below. It also makes workerWaited readable, as the worker has ended.
        QVERIFY(worker->wait(20000));
        QVERIFY(workerWaited);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.texts, (QStringList{"1", "2", "3", "4", "5", "6"}), 20000);

        // On the object's own thread nothing is held.
        GuiBatch onTheGuiThread;
        WidgetCall(&recorder, "setText", QString("7"));
        CallInThreadOf(&recorder, [&recorder] { recorder.setText("8"); });
        // Compared without processing events, so both calls must have run directly. The first six
        // texts are skipped.
        QCOMPARE(recorder.texts.mid(6), (QStringList{"7", "8"}));
    }

    void closeRefusedWhileBusyOrQueued()
    {
        Velmoro& window = *_window;
        // Busy: the spinner runs.
        QVERIFY(QMetaObject::invokeMethod(&window, "SetBusy", Q_ARG(bool, true), Q_ARG(QString, "X")));
        // Set twice but cleared once below: the spinner must be still afterwards, so the busy
        // state is a switch and not a count.
        QVERIFY(QMetaObject::invokeMethod(&window, "SetBusy", Q_ARG(bool, true), Q_ARG(QString, "X")));
        QCOMPARE(Busy(window)->busyText(), QString("X"));
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(QMetaObject::invokeMethod(&window, "SetBusy", Q_ARG(bool, false), Q_ARG(QString, "")));

        // Queued: the task waits for a thread of the pool, nothing shows it yet.
        {
            // Must exist before the task is started, or the task could run at once.
            PoolBlocker blocker;
            window.RunTask("Working...", [] { return TaskOutcome::Silent(); }, TaskFailureTexts{});
            // Runs the event loop briefly, so that a start announced too early would show in the
            // spinner.
            QTest::qWait(50);
            QVERIFY(!Busy(window)->spinner()->isAnimating());
            QVERIFY(!window.close());
            QVERIFY(window.isVisible());
            blocker.Release();
            // Can be true even before the freed task begins, so it is the repeated close below
            // that waits for the task's end.
            QVERIFY(WaitFor([&] { return IsIdle(window); }));
        }
        // Idle again once the task's last call has arrived.
        QVERIFY(WaitFor([&] { return window.close(); }));
        QVERIFY(!window.isVisible());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    void confirmation_data()
    {
        QTest::addColumn<QString>("answer"); // the button pressed, or "close" for the window's close button
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("yes") << "Yes" << true;
        QTest::newRow("no") << "No" << false;
        QTest::newRow("closed") << "close" << false;
    }

    void confirmation()
    {
        QFETCH(QString, answer);
        QFETCH(bool, confirmed);
        // Only compared with null afterwards; the box may be gone by then.
        QMessageBox* seen = nullptr;
        bool applicationModal = false;
        QStringList buttons;
        auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
            seen = shown;
            // Without a parent the box is tied to no window, so it has to block the whole
            // application by its modality.
            applicationModal = shown->parent() == nullptr && shown->windowModality() == Qt::ApplicationModal;
            for (QAbstractButton* button : shown->buttons())
                buttons << button->text();
            if (answer == "close")
                shown->close();
            else
                shown->button(answer == "Yes" ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        // Starts as the opposite of the expected answer, so a result that was never written fails
        // the comparison.
        bool result = !confirmed;
        // Returns only when the box has been answered; the handler does that while Confirm is
        // waiting.
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "Confirm", Q_RETURN_ARG(bool, result),
                                          Q_ARG(QString, "Confirm Card Locking"),
                                          Q_ARG(QString, "Are you sure you want to lock the card?")));
        QVERIFY2(box->Handled(), qPrintable(box->Failure()));
        QCOMPARE(result, confirmed);
        QVERIFY(seen != nullptr);
        QVERIFY(applicationModal);
        // The order of the buttons depends on the platform's style, so it is taken out of the
        // comparison.
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"No", "Yes"}));
    }

    // A test that puts its own desktop in place sees the question box and answers it.
    void confirmationGoesThroughTheDesktop()
    {
        struct AnsweringDesktop : Desktop
        {
            QString title;
            int Exec(QDialog& dialog) override
            {
                auto& box = dynamic_cast<QMessageBox&>(dialog);
                title = box.windowTitle();
                // The box is never shown. The click alone finishes the dialog and sets the result,
                // which is returned in place of what running it would give.
                box.button(QMessageBox::Yes)->click();
                return box.result();
            }
        } desktop;
        // The replacement is a local object, so it is taken out again before any check: a failing
        // QVERIFY returns at once and would leave a pointer to a destroyed desktop. For the same
        // reason the outcome of the call is stored first.
        Desktop::Replace(&desktop);
        bool result = false;
        const bool invoked = QMetaObject::invokeMethod(_window.get(), "Confirm", Q_RETURN_ARG(bool, result),
                                                       Q_ARG(QString, "Confirm Card Locking"), Q_ARG(QString, "?"));
        Desktop::Replace(nullptr);
        QVERIFY(invoked);
        QVERIFY(result);
        QCOMPARE(desktop.title, QString("Confirm Card Locking"));
    }

    // Stands last because it turns quitting on the last closed window back on and leaves the
    // window closed.
    void closingTheIdleWindowEndsTheEventLoopWithZero()
    {
        QApplication::setQuitOnLastWindowClosed(true);
        // Runs once the event loop has started, since a close before exec would have no loop to
        // end.
        QTimer::singleShot(0, _window.get(), [this] { _window->close(); });
        // If the close does not end the loop, this does after 20 seconds with code 7, and the
        // comparison with 0 fails instead of hanging.
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(7); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!_window->isVisible());
    }

private:
    // Declared before the window, so that the window is destroyed first even without
    // cleanupTestCase.
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<Velmoro> _window;
};

QTEST_MAIN(TaskFrameTest)
#include "TaskFrameTest.moc"
