// Chip initialisation from the window: the applet directory asked for in the
// initialisation dialog, then on a pool thread the blank chip initialised,
// reset, given the four applet packages and the applet, reset again and
// loaded as the reader's card.

#include "Velmoro.h"

#include <QDialog>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Desktop.h"
#include "ThreadHandOff.h"
#include "VelmoroLog.h"
#include "dialogs/QInitDialog.h"
#include "Terminal/card/ApduCommand.h"
#include "Terminal/card/CapFile.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/KeySettings.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The deployment's chip keys: settings of this section, 16 bytes each.
const char* const KeySection = "ChipInitialization";
constexpr size_t ChipKeyLength = 16;

// The count 0F and the 15 historical bytes of the eID card's answer-to-reset,
// written as the cold and the warm historical bytes.
const char* const HistoricalBytes = "0F0031B9640444ECC173940180829000";

// The applet the chip gets: "iasecc.app" under the issuer's prefix, as its
// module and its application.
const char* const AppletAid = "A0000005016961736563632E617070";

// STORE DATA that completes the installation.
const char* const FinalCommandData = "007004DF3301FF";

struct AppletPackage
{
    const char* file;
    const char* aid; // the package name in ASCII
};

// In load order: each package imports those before it.
const AppletPackage Packages[] = {
    {"sdosystem.cap", "7175726373646F73797374656D"}, // qurcsdosystem
    {"filesystem.cap", "7175726366696C6573797374656D"}, // qurcfilesystem
    {"util.cap", "717572637574696C"}, // qurcutil
    {"iasecc.cap", "717572696173656363"}, // quriasecc
};
const AppletPackage& AppletPackageOfApplet = Packages[3];

// A key as the hex text the chip routine takes; wiped when it goes.
class KeyText
{
public:
    explicit KeyText(const SecretBuffer& key)
        : _text(BytesToString(key.View(), Encoding::Hex))
    {
    }
    ~KeyText() { WipeBytes(_text); }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;

    const std::string& Text() const { return _text; }

private:
    std::string _text;
};

std::shared_ptr<CardManager> CardManagerOf(Card& card)
{
    std::shared_ptr<CardManager> manager = card.Get<CardManager>("", ReadBehaviour::CacheAndCard);
    if (!manager)
        throw TerminalException(ErrorCode::InternalError, "The card has no card manager.", "");
    return manager;
}

} // namespace

void Velmoro::InitializeCard()
{
    emit TaskStarting(tr("Initializing card..."));
    // The chip of the user's choice; the task works on it only while it is
    // still the current card.
    const std::shared_ptr<Card> chosen = _card;

    // A child of the window, which is disabled while busy.
    _initDialog->setEnabled(true);
    if (Desktop::Current().Exec(*_initDialog) != QDialog::Accepted) {
        emit TaskFinished(false, "", "");
        return;
    }
    if (CardChangedSince(chosen)) {
        emit TaskFinished(true, CardChangedText(), "");
        return;
    }
    // Read here, while the dialog is the GUI thread's, and handed to the task.
    const std::string directory = _initDialog->GetAppletDirectory().toUtf8().toStdString();
    // The window cannot change language while it is busy.
    const QString succeeded = tr("The card has been successfully initialized.");
    const QString failed = ErrorParagraphs(tr("Card initialization failed."), TryAgainText());
    const QString changed = CardChangedText();

    RunTask(
        QString(),
        [this, chosen, directory, succeeded, changed]() -> TaskOutcome {
            std::lock_guard<std::recursive_mutex> lock(_mutex);
            // A card event handled before the task took the lock.
            if (CardChangedSince(chosen))
                return TaskOutcome::Error(changed);
            try {
                if (!_card)
                    throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
                std::shared_ptr<CardManager> manager = CardManagerOf(*_card);

                // Nothing written to a chip can be undone: every input is at
                // hand before the first command.
                const IniFile settings = IniFile::Load(GetModulePath() + ".cfg");
                const SecretBuffer transportKey = ReadKeySetting(settings, KeySection, "TransportKey", ChipKeyLength);
                const SecretBuffer cardManagerKey =
                    ReadKeySetting(settings, KeySection, "CardManagerKey", ChipKeyLength);
                std::vector<std::vector<uint8_t>> components;
                for (const AppletPackage& package : Packages)
                    components.push_back(LoadCapFile(directory + "/" + package.file));
                const std::shared_ptr<WinSCard::CardReader> reader = _cardContext.GetReader(_card->GetReaderName());
                if (!reader)
                    throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");

                {
                    const KeyText transport(transportKey);
                    const KeyText cardManager(cardManagerKey);
                    manager->InitializeChip(transport.Text(), cardManager.Text(), cardManager.Text(),
                                            cardManager.Text(), HistoricalBytes, HistoricalBytes, "", "", false);
                }

                // After the reset the card manager answers.
                _card->Reset();
                _card = reader->GetCard();
                // No channel: the reset chip may already answer with the eID
                // card's answer-to-reset, whose card type refuses every other
                // type than its own channels.
                _card->SetSecureChannel(SecureChannelType::None);
                manager = CardManagerOf(*_card);
                const std::shared_ptr<Card> chip = manager->GetOwnerCard();
                for (size_t i = 0; i < components.size(); ++i)
                    chip->LoadPackage(components[i], Packages[i].aid);
                manager->InstallApplet(AppletPackageOfApplet.aid, AppletAid, AppletAid);
                chip->Execute(MakeApduCommand(0x80, 0xE2, 0x80, 0x00, StringToBytes(FinalCommandData, Encoding::Hex)));
                _card->SetSecureChannel(SecureChannelType::None);

                // The installed applet answers from the next reset on.
                _card->Reset();
                _card = reader->GetCard();
                const std::string& readerName = _card->GetReaderName();
                InvokeByName(this, "LoadData", Qt::AutoConnection, Q_ARG(QString, QString::fromStdString(readerName)));
                return TaskOutcome::Information(succeeded);
            } catch (...) {
                // No transaction was begun: only a channel is left to drop.
                if (_card) {
                    try {
                        _card->SetSecureChannel(SecureChannelType::None);
                    } catch (const std::exception& e) {
                        VelmoroLog().LogException(Severity::Error, "Closing the secure channel failed:", e);
                    }
                }
                throw;
            }
        },
        [failed](const std::exception& e) {
            // The box says only that it failed; the operator finds why here.
            VelmoroLog().LogException(Severity::Error, "Card initialization failed:", e);
            return TaskOutcome::Error(failed);
        });
}
