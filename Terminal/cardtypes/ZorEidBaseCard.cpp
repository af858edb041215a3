/*
 * Gives first-generation cards their action set, static keys, secure channels and personalisation.
 * An optional traits row steers it: without one, channel and personalisation calls fall through to
 * Card, and the key section is empty. A local channel takes both keys from the configuration file,
 * a remote one lets the management service compute, and both meet in EstablishSecureChannel with
 * the card's serial-number file.
 */
#include "Terminal/cardtypes/ZorEidBaseCard.h"

#include "Terminal/card/CardFileSystem.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/SecureChannelEstablishment.h"
#include "Terminal/cardtypes/CardActions.h"
#include "Terminal/cardtypes/CardTypeChannels.h"
#include "Terminal/foundation/KeySettings.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "services/CasConfiguration.h"
#include "services/SecureChannelWS.h"

namespace Zor::Middleware::Terminal {

ZorEidBaseCard::ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                               std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                               const std::string& className, const std::string& displayName)
    : ZorEidBaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName, nullptr) {}

// Only the address of the row is kept, so the row must outlive the card.
ZorEidBaseCard::ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                               std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                               const std::string& className, const std::string& displayName,
                               const FirstGenerationTraits& traits)
    : ZorEidBaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName, &traits) {}

ZorEidBaseCard::ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                               std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                               const std::string& className, const std::string& displayName,
                               const FirstGenerationTraits* traits)
    : Card(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName), traits_(traits) {
    SetGeneration(1);
    // Runs during construction, so a virtual call made from here would reach this class's version,
    // not that of a derived card.
    RegisterFirstGenerationActions(*this);
}

ZorEidBaseCard::~ZorEidBaseCard() = default;

std::string ZorEidBaseCard::GetSerialNumber() { return ReadSerialNumberText(*this); }

std::string ZorEidBaseCard::GetKeySection() const { return traits_ ? traits_->keySection : ""; }

namespace {

SecretBuffer ReadStaticKey(const IniFile& settings, const std::string& section, const std::string& className,
                           const char* name) {
    // A card type without a section is turned away here by its class name, before any setting is
    // looked up. With an empty class name the text reads "No static channel keys for this card".
    if (section.empty()) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "No static channel keys for " + (className.empty() ? "this card" : className), "");
    }
    return ReadKeySetting(settings, section, name, ZorEidBaseCard::kStaticKeyLength);
}

// Each call loads the file again. Code that needs several settings should load once and pass the
// result on, as CreateSecureChannel does.
IniFile ProgramSettings() { return IniFile::Load(GetModulePath() + ".cfg"); }

}  // namespace

// Calling this and GetStaticMacKey() loads the file twice, and an edit in between could pair keys
// of two states; the overloads taking settings avoid that.
SecretBuffer ZorEidBaseCard::GetStaticEncKey() const { return GetStaticEncKey(ProgramSettings()); }

SecretBuffer ZorEidBaseCard::GetStaticMacKey() const { return GetStaticMacKey(ProgramSettings()); }

// The class name serves only the error text; the section alone decides which key is read.
SecretBuffer ZorEidBaseCard::GetStaticEncKey(const IniFile& settings) const {
    return ReadStaticKey(settings, GetKeySection(), GetClassName(), "ScEncKey");
}

SecretBuffer ZorEidBaseCard::GetStaticMacKey(const IniFile& settings) const {
    return ReadStaticKey(settings, GetKeySection(), GetClassName(), "ScMacKey");
}

std::shared_ptr<ISecureChannel> ZorEidBaseCard::EstablishSecureChannel(ICommandHandler& card,
                                                                       std::shared_ptr<FileSerialNumber> serialNumber,
                                                                       int keyReference,
                                                                       const std::vector<uint8_t>& encryptionKey,
                                                                       const std::vector<uint8_t>& macKey,
                                                                       Cas::SecureChannelWS* service) {
    return RunOpening(EstablishEidSecureChannel, card, serialNumber, keyReference, encryptionKey, macKey, service);
}

std::shared_ptr<ISecureChannel> ZorEidBaseCard::CreateSecureChannel(SecureChannelType type) {
    if (!traits_) return Card::CreateSecureChannel(type);
    if (type == SecureChannelType::Local) {
        // One loaded configuration serves both keys, and both are read before the serial-number
        // file, so a missing or malformed key ends the call before the card is asked for anything.
        const IniFile settings = ProgramSettings();
        const SecretBuffer encKey = GetStaticEncKey(settings);
        const SecretBuffer macKey = GetStaticMacKey(settings);
        return EstablishSecureChannel(*this, ReadSerialNumberFile(*this), kLocalKeyReference, encKey.View(),
                                      macKey.View(), nullptr);
    }
    if (type == SecureChannelType::Remote) {
        // Any row that does not name CasServiceFN gets the default instance.
        const Cas::CasConfiguration& configuration =
            traits_->service == FirstGenerationTraits::ServiceSection::CasServiceFN ? Cas::CasConfiguration::InstanceFN()
                                                                                   : Cas::CasConfiguration::Instance();
        // The client lives on the stack and is gone when this call returns, so the pointer passed
        // below must not be used by the channel afterwards.
        Cas::SecureChannelWS client(configuration);
        return EstablishSecureChannel(*this, ReadSerialNumberFile(*this), kRemoteKeyReference, {}, {}, &client);
    }
    // Reached by types other than Local and Remote, with no settings loaded and no command sent.
    throw TerminalException(ErrorCode::NotAllowed, "Secure channel type not supported.", "");
}

void ZorEidBaseCard::Personalize() {
    if (!traits_) return Card::Personalize();
    const std::shared_ptr<Logger> logger = LogManager::Instance().GetLogger("Terminal");
    logger->Log(6, "Personalize...");
    // Logged before the status is even read, so the line in a log does not prove that the change
    // succeeded.
    if (traits_->logsStatusLine) logger->Log(6, "Set applet status to PERSONALIZED.");
    const std::shared_ptr<AppletStatus> status = Get<AppletStatus>("", ReadBehaviour::CacheAndCard);
    // A status that cannot be obtained ends the call with InvalidResponse, as there is no object
    // to set it through.
    if (!status) throw TerminalException(ErrorCode::InvalidResponse, "Applet status not available.", "");
    // The status read above is not compared with anything, so a repeated call sets the same value
    // again.
    status->SetStatus(AppletStatus::NotActivated);
}

}  // namespace Zor::Middleware::Terminal
