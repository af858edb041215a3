// The program's application object as the last resort: an exception that
// leaves an event handler or a slot is logged at Critical on "Velmoro", the
// error box is shown, and the program goes on dispatching. The test runs
// under that object, as main runs the window.

#include "VelmoroRig.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "GuardedApplication.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

// An object whose handler of the test's event throws what it is given.
class Thrower : public QObject
{
public:
    explicit Thrower(std::function<void()> raise)
        : _raise(std::move(raise))
    {
    }
    static QEvent::Type Type()
    {
        static const int type = QEvent::registerEventType();
        return QEvent::Type(type);
    }
    int handled = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != Type())
            return QObject::event(event);
        ++handled;
        _raise();
        return true;
    }

private:
    std::function<void()> _raise;
};

} // namespace

class GuardedApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { _rig = std::make_unique<GuiRig>(); }
    void cleanupTestCase() { _rig.reset(); }

    void escapedFailureIsLoggedShownAndOutlived_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("fromSlot"); // a queued slot rather than an event handler
        QTest::addColumn<QString>("logged");
        QTest::newRow("card failure in an event handler")
            << 0 << false << "Critical]: Velmoro : An event handler failed: Protocol not supported.";
        QTest::newRow("card failure in a queued slot")
            << 0 << true << "Critical]: Velmoro : An event handler failed: Protocol not supported.";
        QTest::newRow("standard exception") << 1 << false << "Critical]: Velmoro : An event handler failed: broken";
        QTest::newRow("anything else") << 2 << true << "Critical]: Velmoro : An event handler failed.";
    }

    void escapedFailureIsLoggedShownAndOutlived()
    {
        QFETCH(int, kind);
        QFETCH(bool, fromSlot);
        QFETCH(QString, logged);
        const auto raise = [kind] {
            if (kind == 0)
                throw TerminalException(ErrorCode::InternalError, "Protocol not supported.", "");
            if (kind == 1)
                throw std::runtime_error("broken");
            throw 38;
        };
        Thrower thrower(raise);
        QString title;
        QString text;
        auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
            title = shown->windowTitle();
            text = shown->text();
            shown->button(QMessageBox::Ok)->click();
        });
        if (fromSlot)
            QMetaObject::invokeMethod(&thrower, raise, Qt::QueuedConnection);
        else
            QCoreApplication::postEvent(&thrower, new QEvent(Thrower::Type()));
        QVERIFY(WaitFor([&] { return box->Handled(); }));
        QCOMPARE(title, QString("Error"));
        QCOMPARE(text, QString("<p>Unknown error has occured.</p><p>Please try the action again.\nIf the error "
                               "persist please contact your System Administrator.</p>"));
        QVERIFY(WaitFor([&] { return _rig->ReadLog().find(logged.toStdString()) != std::string::npos; }));

        // Dispatching goes on: the next event is handled as any other.
        Thrower quiet([] {});
        QCoreApplication::postEvent(&quiet, new QEvent(Thrower::Type()));
        QVERIFY(WaitFor([&] { return quiet.handled == 1; }));
    }

    // Failures that come together get one box.
    void failuresTogetherGetOneBox()
    {
        Thrower thrower([] { throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", ""); });
        int boxes = 0;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++boxes;
                shown->button(QMessageBox::Ok)->click();
            }
        });
        for (int i = 0; i < 3; ++i)
            QCoreApplication::postEvent(&thrower, new QEvent(Thrower::Type()));
        answer.start(20);
        QVERIFY(WaitFor(
            [&] { return thrower.handled == 3 && boxes == 1 && QApplication::activeModalWidget() == nullptr; }));
        // A box still queued would be shown now.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(boxes, 1);
    }

private:
    std::unique_ptr<GuiRig> _rig;
};

int main(int argc, char* argv[])
{
    GuardedApplication application(argc, argv);
    GuardedApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "GuardedApplicationTest.moc"
