// No failure of a card ends the program: a card that fails every command,
// once the window has loaded it, is driven through every slot of the Card
// menu and the certificate buttons, each dialog answered as a user who goes
// on would, and through the window's reader events. The card leaves its
// reader in the middle of each command (group 1), or answers each as after a
// reset that the reader did not see (group 2). Under Qt's own application
// object, which lets nothing thrown pass: the program is still running
// afterwards, its window enabled and idle, and it loads a sound card again.

#include "DemoLikeCard.h"
#include "DialogUser.h"
#include "OperationFiles.h"
#include "SimCardInReader.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "WindowProbe.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Desktop.h"
#include "Velmoro.h"

namespace {

const char* const IdentificationPin = "123456";
const char* const SignaturePin = "654321";
const char* const Puk = "1234567890";

using Fault = SimCardInReader::Fault;

// One slot and how its PIN dialog's first field is answered.
struct Slot
{
    const char* name;
    std::vector<QString> arguments;
    QString currentPin;
};

const std::vector<Slot>& Slots()
{
    static const std::vector<Slot> all = {
        {"InitializeCard", {}, {}},
        {"ImportData", {}, {}},
        {"PersonalizeCard", {}, {}},
        {"StartActivationProcess", {}, IdentificationPin},
        {"ChangePin", {"02"}, IdentificationPin},
        {"ChangePin", {"01"}, SignaturePin},
        {"ChangePin", {"03"}, {}},
        {"ChangePin", {"05"}, Puk},
        {"UnlockPin", {"01", "05"}, Puk},
        {"UnlockPin", {"02", "05"}, Puk},
        {"LockCard", {}, {}},
        {"UnlockCard", {}, "24681357"},
        {"ImportCertificate", {"C000C003", "import"}, {}},
        {"DeleteCertificate", {"C000C001", "removal"}, {}},
    };
    return all;
}

} // namespace

class FailingCardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(_files.isValid());
        QVERIFY(_operationFiles.Make(_files.path()));
        _desktop.jobFile = _operationFiles.jobFile;
        _rig = std::make_unique<GuiRig>();
    }

    void cleanupTestCase() { _rig.reset(); }

    void everySlotOutlivesTheCard_data()
    {
        QTest::addColumn<int>("slot");
        for (int i = 0; i < int(Slots().size()); ++i) {
            const Slot& slot = Slots()[size_t(i)];
            QString name = slot.name;
            for (const QString& argument : slot.arguments)
                name += " " + argument;
            QTest::newRow(qPrintable(name)) << i;
        }
    }

    void everySlotOutlivesTheCard()
    {
        QFETCH(int, slot);
        const Slot& row = Slots()[size_t(slot)];
        ReplacedDesktop desktop(_desktop);
        auto window = _rig->OpenWindow();
        QVERIFY(GuiRig::ListsEveryReader(*window));
        SimCardInReader card(*_rig, DemoLikeCard(), 0);
        QVERIFY(Loaded(*window));

        card.SetFault(TheFault());
        {
            DialogUser user({row.currentPin, _operationFiles.p12File, _operationFiles.p12Password, {}});
            InvokeSlot(*window, row.name, row.arguments);
            QVERIFY(Settled(*window));
        }
        QVERIFY(window->isEnabled());
        QVERIFY(SoundAgain(*window, card));
    }

    // The reader events while the card fails: it is taken out and put back
    // (group 1: it leaves again at the first command of each load), selected
    // anew, and the events arrive once more as the middleware would send them.
    void readerEventsOutliveTheCard()
    {
        ReplacedDesktop desktop(_desktop);
        auto window = _rig->OpenWindow();
        QVERIFY(GuiRig::ListsEveryReader(*window));
        SimCardInReader card(*_rig, DemoLikeCard(), 0);
        QVERIFY(Loaded(*window));
        const QString reader = PcscdHarness::ReaderName(0);
        const QString other = PcscdHarness::ReaderName(1);

        card.SetFault(TheFault());
        DialogUser user({});
        for (int round = 0; round < 3; ++round) {
            if (card.IsIn())
                QVERIFY(card.TakeOut());
            QVERIFY(card.PutBack());
            QVERIFY(Settled(*window));
        }
        if (QAction* action = ReaderAction(*window, reader); action != nullptr && action->isEnabled()) {
            action->setChecked(false);
            action->setChecked(true);
            QVERIFY(Settled(*window));
        }
        for (const char* event : {"OnCardInserted", "OnCardRemoved", "OnReaderRemoved", "OnReaderInserted"}) {
            for (const QString& name : {reader, other}) {
                QMetaObject::invokeMethod(window.get(), event, Q_ARG(QString, name));
                QVERIFY(Settled(*window));
            }
        }
        QVERIFY(window->isEnabled());
        QVERIFY(SoundAgain(*window, card));
    }

private:
    static Fault TheFault()
    {
        return ZOR_TEST_GROUP == 1 ? Fault::LeavesMidCommand : Fault::ForgetsItsSession;
    }

    // The window has loaded the card in reader 00 00 and is idle.
    static bool Loaded(Velmoro& window)
    {
        return WaitFor(
            [&] {
                const auto card = VelmoroProbe::ContextCard(window, PcscdHarness::ReaderName(0));
                return card && VelmoroProbe::CurrentCard(window) == card && VelmoroProbe::IsIdle(window)
                       && !LabelText(window, "lCardStatusIconText").isEmpty();
            },
            30000);
    }

    // No dialog open, no task or load running, the window enabled.
    static bool Settled(Velmoro& window)
    {
        return WaitFor(
            [&] { return QApplication::activeModalWidget() == nullptr && VelmoroProbe::IsIdle(window); }, 60000);
    }

    // The card, sound again (and back in its reader), is loaded as before.
    static bool SoundAgain(Velmoro& window, SimCardInReader& card)
    {
        card.SetFault(Fault::None);
        if (!card.IsIn() && !card.PutBack())
            return false;
        if (!Loaded(window)) {
            // A card that stayed in its reader is loaded again when chosen again.
            QMetaObject::invokeMethod(&window, "OnCardRemoved", Q_ARG(QString, PcscdHarness::ReaderName(0)));
            QMetaObject::invokeMethod(&window, "OnCardInserted", Q_ARG(QString, PcscdHarness::ReaderName(0)));
        }
        return Loaded(window) && LabelText(window, "lCardStatusIconText") == "Activated";
    }

    std::unique_ptr<GuiRig> _rig;
    QTemporaryDir _files;
    OperationFiles _operationFiles;
    JobDesktop _desktop;
};

QTEST_MAIN(FailingCardTest)
#include "FailingCardTest.moc"
