// The window over the private pcscd: reader events carried to the GUI thread,
// the readers the window finds when it is first shown, and the secure-channel
// bracket on a simulated eID card (the local channel with the keys of the
// settings, the transaction ended for other programs, a card that goes, keys
// that are missing).

#include "VelmoroRig.h"

#include <QMenu>
#include <QTest>
#include <QThread>

#include <winscard.h>

#include <atomic>
#include <optional>
#include <thread>

#include "CardBracket.h"
#include "ReaderEvents.h"
#include "Velmoro.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "widgets/QInfoBox.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/cardtypes/CardTypeChannels.h"
#include "Terminal/cardtypes/FirstGenerationCards.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/CardContext.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;

namespace {

const QString NoReaderText = "Please connect smart card reader to the workstation";
const QString NoCardText = "Please insert the card into reader";

// A first-generation eID card as the card type ZorEidCard reads it.
SimCardDescription EidCard()
{
    FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Ana");
    identity.SetLastName("Kovačić");
    SimCardDescription description = SimCardDescription::Parse(R"(
        atr 3BFF1300008131FE450031B9640444ECC17394018082900012
        authentication generation=1
        applet-status 4
        pin 02 value=123456 tries=6/6 length=6-8
    )");
    description.files = {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile()),
                         SimFileDescription::Df("CD00"), SimFileDescription::Ef("CD00CD01", identity.Content)};
    return description;
}

// An eID card type that also knows the channel types 3 and 2, which the
// program's card types refuse: 3 authenticates with the card's second key set
// (reference 0A, the simulated card's test keys of it), 2 sends in plain. It
// notes each type it is asked to open, and dropping its channel can fail.
class ChannelTypesCard : public ZorEidCard
{
public:
    using ZorEidCard::ZorEidCard;

    std::vector<int> asked;
    bool dropFails = false;

    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type) override
    {
        asked.push_back(int(type));
        if (type == SecureChannelType{3}) {
            const auto keys = SimMutualAuthentication::TestKeys(SimMutualAuthentication::Generation::First,
                                                                SimMutualAuthentication::kGen1RemoteKey);
            return EstablishSecureChannel(*this, ReadSerialNumberFile(*this), kRemoteKeyReference, keys.encKey,
                                          keys.macKey, nullptr);
        }
        if (type == SecureChannelType{2})
            return nullptr;
        return ZorEidCard::CreateSecureChannel(type);
    }

    void SetSecureChannel(SecureChannelType type) override
    {
        if (type == SecureChannelType::None && dropFails)
            throw TerminalException(ErrorCode::SecureChannelCorrupt, "The channel could not be dropped.", "");
        ZorEidCard::SetSecureChannel(type);
    }
};

// Builds every card as a ChannelTypesCard and hands the last one built to the test.
CardFactory ChannelTypesCards(std::shared_ptr<ChannelTypesCard>& built)
{
    return [&built](std::string reader, std::string atr, std::shared_ptr<ICommandHandler> handler, bool cache) {
        built = std::make_shared<ChannelTypesCard>(reader, atr, std::move(handler), cache, "ZorEidCard", "eID");
        return built;
    };
}

// The values in their order, each repetition left out.
QList<int> Distinct(const std::vector<int>& values)
{
    QList<int> distinct;
    for (const int value : values) {
        if (distinct.isEmpty() || distinct.back() != value)
            distinct << value;
    }
    return distinct;
}

QStringList ReaderActions(Velmoro& window)
{
    QStringList names;
    for (const QAction* action : window.findChild<QMenu*>("menuReader")->actions())
        names << action->objectName();
    return names;
}

QString InfoText(Velmoro& window)
{
    auto* info = window.findChild<QInfoBox*>();
    return info != nullptr && info->isVisibleTo(&window) ? info->text() : QString();
}

// Records the slots ReaderEvents calls, with the thread each ran on.
class EventLog : public QObject
{
    Q_OBJECT

public:
    QStringList calls;
    bool offGuiThread = false;

public slots:
    void OnReaderInserted(QString name) { Record("OnReaderInserted " + name); }
    void OnReaderRemoved(QString name) { Record("OnReaderRemoved " + name); }
    void OnCardInserted(QString name) { Record("OnCardInserted " + name); }
    void OnCardRemoved(QString name) { Record("OnCardRemoved " + name); }

private:
    void Record(const QString& call)
    {
        calls << call;
        offGuiThread = offGuiThread || QThread::currentThread() != qApp->thread();
    }
};

// The window's slot, reached by name as tasks reach it; the code of what it threw, 0 for nothing.
int InvokeBracketSlot(Velmoro& window, const char* slot, const std::shared_ptr<Zor::Middleware::Terminal::Card>& card,
                      std::string* message = nullptr)
{
    try {
        if (!QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection,
                                       Q_ARG(std::shared_ptr<Terminal::Card>, card)))
            return 1;
    } catch (const TerminalException& e) {
        if (message != nullptr)
            *message = e.what();
        return e.GetCode();
    }
    return 0;
}

// The commands that went out under secure messaging after the channel opened.
int ProtectedCommandsAfterOpening(const SimCardDescription& state)
{
    bool opened = false;
    int count = 0;
    for (const SimBytes& command : state.log) {
        if (command.size() > 1 && command[1] == 0x82)
            opened = true;
        else if (opened && (command[0] & 0x0C) == 0x0C)
            ++count;
    }
    return count;
}

bool HasMutualAuthentication(const SimCardDescription& state)
{
    for (const SimBytes& command : state.log) {
        if (command.size() > 1 && command[1] == 0x82)
            return true;
    }
    return false;
}

} // namespace

class CardFrameTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { _rig = std::make_unique<GuiRig>(); }
    void cleanupTestCase() { _rig.reset(); }

    void beforeTheFirstShowNoReaderIsKnown()
    {
        Velmoro window;
        QTest::qWait(800); // the middleware has seen both readers by now
        QVERIFY(ReaderActions(window).isEmpty());
        QCOMPARE(window.findChild<QInfoBox*>()->text(), NoReaderText);
    }

    void shownWindowFollowsTheReadersOfThePrivatePcscd()
    {
        auto window = _rig->OpenWindow();
        const QStringList both = {PcscdHarness::ReaderName(0), PcscdHarness::ReaderName(1)};
        // In the order the middleware lists them.
        const auto sorted = [&] {
            QStringList names = ReaderActions(*window);
            names.sort();
            return names;
        };
        QCOMPARE(sorted(), both);
        QCOMPARE(InfoText(*window), NoCardText);

        _rig->Pcscd().StopDaemon();
        QVERIFY(WaitFor([&] { return ReaderActions(*window).isEmpty(); }));
        QCOMPARE(InfoText(*window), NoReaderText);

        _rig->Pcscd().StartDaemon();
        QVERIFY(GuiRig::ListsEveryReader(*window, 20000));
        QCOMPARE(sorted(), both);
        QCOMPARE(InfoText(*window), NoCardText);
    }

    void readerAndCardEventsArriveOnTheGuiThread()
    {
        WinSCard::CardContext context(true, true, CardRegistry::ReaderCardFactory());
        EventLog log;
        ReaderEvents events(&log);
        events.WatchReaders(context);
        QVERIFY(WaitFor([&] { return context.GetReaderNames().size() == 2; }));
        events.WatchCards(*context.GetReader(PcscdHarness::ReaderName(1)));

        const QString second = PcscdHarness::ReaderName(1);
        const auto card = _rig->InsertCard(1, EidCard());
        QVERIFY(WaitFor([&] { return log.calls.contains("OnCardInserted " + second); }));
        _rig->RemoveCard(card);
        QVERIFY(WaitFor([&] { return log.calls.contains("OnCardRemoved " + second); }));

        _rig->Pcscd().StopDaemon();
        QVERIFY(WaitFor([&] { return log.calls.filter(QRegularExpression("^OnReaderRemoved ")).size() == 2; }));
        _rig->Pcscd().StartDaemon();
        QVERIFY(WaitFor([&] { return log.calls.filter(QRegularExpression("^OnReaderInserted ")).size() == 2; }, 20000));
        QVERIFY(log.calls.contains("OnReaderInserted " + second));
        QVERIFY(!log.offGuiThread);
    }

    void bracketOpensTheLocalChannelAndLetsOthersIn_data()
    {
        QTest::addColumn<bool>("throughSlots");
        QTest::newRow("the window's slots") << true;
        QTest::newRow("the bracket") << false;
    }

    void bracketOpensTheLocalChannelAndLetsOthersIn()
    {
        QFETCH(bool, throughSlots);
        // Never shown: a shown window selects the card and loads it through a
        // connection of its own, while the one under test here is the test's.
        auto window = std::make_unique<Velmoro>();
        const auto inserted = _rig->InsertCard(0, EidCard());
        {
            // Declared first, so that on any way out the card's connection
            // (and with it the transaction) is gone before it is waited for.
            std::optional<OtherProgram> other;
            ProgramCard program(0);
            QCOMPARE(QString::fromStdString(program.card->GetClassName()), QString("ZorEidCard"));
            std::unique_ptr<CardBracket> bracket;
            if (throughSlots) {
                QCOMPARE(InvokeBracketSlot(*window, "OpenSecureChannel", program.card), 0);
            } else {
                bracket = std::make_unique<CardBracket>(program.card);
                bracket->OpenBest();
            }
            QCOMPARE(program.card->GetSecureChannelType(), SecureChannelType::Local);
            QCOMPARE(program.card->Get<FileIdentity>("", ReadBehaviour::Card)->LastName, std::string("Kovačić"));

            other.emplace(PcscdHarness::ReaderName(0));
            QTest::qWait(500);
            QVERIFY(!other->GotTransaction());
            if (throughSlots)
                QCOMPARE(InvokeBracketSlot(*window, "CloseSecureChannel", program.card), 0);
            else
                bracket.reset();
            QVERIFY(WaitFor([&] { return other->GotTransaction(); }));
            QCOMPARE(program.card->GetSecureChannelType(), SecureChannelType::None);
        }
        const SimCardDescription state = _rig->RemoveCard(inserted);
        QVERIFY(HasMutualAuthentication(state));
        QVERIFY(ProtectedCommandsAfterOpening(state) > 0);
    }

    // A card that refuses the local channel: the best channel is the next
    // type its card type opens, and the card is read through it.
    void bestChannelFallsBackToTypesThreeAndTwo_data()
    {
        QTest::addColumn<bool>("secondKeySet"); // the card holds the keys of reference 0A
        QTest::addColumn<int>("opened");
        QTest::addColumn<QList<int>>("asked");
        QTest::addColumn<bool>("protectedReads");
        QTest::newRow("refuses 4, takes 3") << true << 3 << QList<int>{4, 3} << true;
        QTest::newRow("refuses 4 and 3, takes 2") << false << 2 << QList<int>{4, 3, 2} << false;
    }

    void bestChannelFallsBackToTypesThreeAndTwo()
    {
        QFETCH(bool, secondKeySet);
        QFETCH(int, opened);
        QFETCH(QList<int>, asked);
        QFETCH(bool, protectedReads);
        // The card's key sets are its secret-key objects: without object 0C
        // it refuses the local channel.
        SimCardDescription description = EidCard();
        description.authentication->keysFromObjects = true;
        if (secondKeySet) {
            const auto keys = SimMutualAuthentication::TestKeys(SimMutualAuthentication::Generation::First,
                                                                SimMutualAuthentication::kGen1RemoteKey);
            description.objects.push_back(
                {SimHex("BF8A0A"), SimHex("A224 9010" + SimToHex(keys.macKey) + "9110" + SimToHex(keys.encKey)), {},
                 {}, {}, {}});
        }
        const auto inserted = _rig->InsertCard(0, description);
        {
            std::shared_ptr<ChannelTypesCard> built;
            ProgramCard program(0, ChannelTypesCards(built));
            CardBracket bracket(program.card);
            bracket.OpenBest();
            QCOMPARE(int(program.card->GetSecureChannelType()), opened);
            QCOMPARE(program.card->Get<FileIdentity>("", ReadBehaviour::Card)->LastName, std::string("Kovačić"));
            bracket.Close();
            QCOMPARE(Distinct(built->asked), asked);
        }
        const SimCardDescription state = _rig->RemoveCard(inserted);
        QCOMPARE(ProtectedCommandsAfterOpening(state) > 0, protectedReads);
    }

    // Dropping the channel fails: the transaction is ended all the same, and
    // the window's slot passes the failure on.
    void transactionEndsWhenTheChannelWillNotDrop_data() { bracketOpensTheLocalChannelAndLetsOthersIn_data(); }

    void transactionEndsWhenTheChannelWillNotDrop()
    {
        QFETCH(bool, throughSlots);
        auto window = std::make_unique<Velmoro>();
        const auto inserted = _rig->InsertCard(0, EidCard());
        {
            std::optional<OtherProgram> other;
            std::shared_ptr<ChannelTypesCard> built;
            ProgramCard program(0, ChannelTypesCards(built));
            std::optional<CardBracket> bracket;
            if (throughSlots) {
                QCOMPARE(InvokeBracketSlot(*window, "OpenSecureChannel", program.card), 0);
            } else {
                bracket.emplace(program.card);
                bracket->OpenBest();
            }
            QCOMPARE(program.card->GetSecureChannelType(), SecureChannelType::Local);
            built->dropFails = true;
            other.emplace(PcscdHarness::ReaderName(0));
            if (throughSlots)
                QCOMPARE(InvokeBracketSlot(*window, "CloseSecureChannel", program.card), -8);
            else
                bracket.reset();
            QVERIFY(WaitFor([&] { return other->GotTransaction(); }));
        }
        _rig->RemoveCard(inserted);
    }

    void cardGoneWhileOpeningGivesCardRemoved()
    {
        // Never shown: a shown window selects the card and loads it through a
        // connection of its own, while the one under test here is the test's.
        auto window = std::make_unique<Velmoro>();
        const SimCardDescription description = EidCard();
        SimCard sim(description.atr, description.uid);
        SimApplet applet(sim, description);
        auto inserted = _rig->Pcscd().InsertCard(sim, 0);
        {
            ProgramCard program(0);
            SimVpcdClient* client = inserted.get();
            // The card leaves at the first command of the channel's opening.
            sim.SetCommandObserver([client](const SimBytes&) { client->Disconnect(); });
            std::string message;
            QCOMPARE(InvokeBracketSlot(*window, "OpenSecureChannel", program.card, &message), -13);
            QCOMPARE(program.card->GetSecureChannelType(), SecureChannelType::None);
            // Closing what is left of a card that has gone.
            QCOMPARE(InvokeBracketSlot(*window, "CloseSecureChannel", program.card), 0);
        }
        QVERIFY(_rig->Pcscd().WaitForCard(0, false, std::chrono::seconds(10)));
    }

    void missingKeysGiveUnableToOpenTheChannel()
    {
        // Never shown: a shown window selects the card and loads it through a
        // connection of its own, while the one under test here is the test's.
        auto window = std::make_unique<Velmoro>();
        _rig->WriteSettings("[Log]\nIsEnabled = yes\nLogLevel = DEBUG\n[LogBackends]\nDEFAULT = " + _rig->LogFile()
                            + "\n");
        const auto inserted = _rig->InsertCard(0, EidCard());
        {
            std::optional<OtherProgram> other;
            ProgramCard program(0);
            std::string message;
            QCOMPARE(InvokeBracketSlot(*window, "OpenSecureChannel", program.card, &message), -1);
            QCOMPARE(QString::fromStdString(message), QString("Unable to open secure channel. Error code [-1]"));
            // The transaction begun by the slot is still the caller's to end.
            other.emplace(PcscdHarness::ReaderName(0));
            QTest::qWait(500);
            QVERIFY(!other->GotTransaction());
            QCOMPARE(InvokeBracketSlot(*window, "CloseSecureChannel", program.card), 0);
            QVERIFY(WaitFor([&] { return other->GotTransaction(); }));
        }
        _rig->WriteSettings(_rig->StandardSettings());
        // The keys were missing before any command went to the card.
        QVERIFY(!HasMutualAuthentication(_rig->RemoveCard(inserted)));
    }

    void emptyCardNeedsNoBracket()
    {
        auto window = _rig->OpenWindow();
        QCOMPARE(InvokeBracketSlot(*window, "OpenSecureChannel", nullptr), 0);
        QCOMPARE(InvokeBracketSlot(*window, "CloseSecureChannel", nullptr), 0);
        CardBracket bracket(nullptr);
        bracket.OpenBest();
        bracket.Open(SecureChannelType::Local);
    }

private:
    std::unique_ptr<GuiRig> _rig;
};

QTEST_MAIN(CardFrameTest)
#include "CardFrameTest.moc"
