#pragma once

// What the PIN dialog's tests share: a simulated first-generation eID card in
// "Virtual PCD 00 00" served from this process (so its PINs, status and
// commands can be read at any moment), the card as the program builds it, the
// Validation group as a person reads it, and the check that an operation left
// the card free.

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QStringList>

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ManagementService.h"
#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"
#include "dialogs/QPinDialog.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCardDescription.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "Terminal/card/Card.h"
#include "Terminal/foundation/Utilities.h"

// A first-generation eID card (card type ZorEidCard) whose local channel opens
// with the test keys of the rig's settings; lines adds its PINs and the like.
inline SimCardDescription EidCard(const std::string& lines)
{
    SimCardDescription description = SimCardDescription::Parse(
        "atr 3BFF1300008131FE450031B9640444ECC17394018082900012\n"
        "authentication generation=1\n"
        "applet-status 4 write=always\n"
        + lines);
    description.files = {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile())};
    return description;
}

// No transaction is held on the card in reader 00 00 (another program gets
// one at once) and this card object has no channel open. A transaction
// still held is ended, so that the check never hangs.
inline bool CardIsFree(Zor::Middleware::Terminal::Card& card)
{
    const bool noChannel = card.GetSecureChannelType() == Zor::Middleware::Terminal::SecureChannelType::None;
    std::optional<OtherProgram> other;
    other.emplace(PcscdHarness::ReaderName(0));
    const bool free = WaitFor([&] { return other->GotTransaction(); }, 3000);
    if (!free) {
        try {
            card.EndTransaction();
            card.EndTransaction();
        } catch (...) {
        }
    }
    other.reset();
    return noChannel && free;
}

// The card in reader 00 00 for one test, served from this process, and the
// program's card object of it (through the test's own PC/SC context).
class InProcessCard
{
public:
    InProcessCard(GuiRig& rig, const SimCardDescription& description)
        : _rig(rig)
        , _sim(std::make_unique<SimCard>(description.atr, description.uid))
        , _applet(std::make_unique<SimApplet>(*_sim, description))
        , _client(rig.Pcscd().InsertCard(*_sim, 0))
        , _program(std::make_unique<ProgramCard>(0))
    {
    }
    ~InProcessCard()
    {
        _program.reset();
        _client.reset();
        _rig.Pcscd().WaitForCard(0, false, std::chrono::seconds(10));
    }
    InProcessCard(const InProcessCard&) = delete;
    InProcessCard& operator=(const InProcessCard&) = delete;

    const std::shared_ptr<Zor::Middleware::Terminal::Card>& Card() const { return _program->card; }
    SimCard& Sim() { return *_sim; }
    SimSecurityObjects& Objects() { return _applet->Objects(); }
    SimMutualAuthentication& Authentication() { return *_applet->Authentication(); }

    // Commands received since the last ClearLog with this instruction (and P2).
    int Commands(uint8_t ins, std::optional<uint8_t> p2 = std::nullopt) const
    {
        int count = 0;
        for (const SimBytes& command : _sim->CommandLog()) {
            if (command.size() >= 4 && command[1] == ins && (!p2 || command[3] == *p2))
                ++count;
        }
        return count;
    }

    // No transaction is left and no channel is open (CardIsFree).
    bool IsFree() { return CardIsFree(*Card()); }

private:
    GuiRig& _rig;
    std::unique_ptr<SimCard> _sim;
    std::unique_ptr<SimApplet> _applet;
    std::unique_ptr<SimVpcdClient> _client;
    std::unique_ptr<ProgramCard> _program;
};

inline bool ShowsOk(const QLabel* label)
{
    return SameImage(label->pixmap(), ":/Velmoro/Images/Ok_16.png");
}

inline bool ShowsNok(const QLabel* label)
{
    return SameImage(label->pixmap(), ":/Velmoro/Images/Nok_16.png");
}

// The Validation group as it reads: each shown rule, then "ok" or "fail".
inline QStringList Rules(const QPinDialog* dialog)
{
    const struct
    {
        const QLabel* text;
        const QLabel* icon;
    } rows[] = {{dialog->lMinimum, dialog->lMinimumIcon}, {dialog->lExact, dialog->lMinimumIcon},
                {dialog->lMaximum, dialog->lMaximumIcon}, {dialog->lDifferent, dialog->lDifferentIcon},
                {dialog->lConfirmed, dialog->lConfirmedIcon}, {dialog->lCoding, dialog->lCodingIcon}};
    QStringList rules;
    for (const auto& row : rows) {
        if (row.text->isVisibleTo(dialog))
            rules << row.text->text() + (ShowsOk(row.icon) ? ": ok" : ShowsNok(row.icon) ? ": fail" : ": ?");
    }
    return rules;
}

// Key presses of the text's characters, letters beyond Latin-1 included.
inline void Keys(QLineEdit* field, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(field, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Types into a field as a person does (the field's text replaced).
inline void Type(QLineEdit* field, const QString& text)
{
    field->clear();
    Keys(field, text);
}
