/*
 * Brings a second-generation card into a usable state and opens its secure channels. Construction
 * sets the generation, selects the card application and then registers the actions; after a reset
 * the same selection runs again. A channel request picks keys, key reference and service by type,
 * reads the serial-number file and ends in EstablishSecureChannel, which passes the generation's
 * routine to RunOpening.
 */
#include "Terminal/cardtypes/Gen2BaseCard.h"

#include "Terminal/card/CardFileSystem.h"
#include "Terminal/card/CardStatus.h"
#include "Terminal/cardtypes/CardActions.h"
#include "Terminal/cardtypes/CardTypeChannels.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/KeySettings.h"
#include "Terminal/foundation/TerminalException.h"
#include "services/CasConfiguration.h"
#include "services/SecureChannelWS.h"

namespace Zor::Middleware::Terminal {

namespace {

constexpr size_t kMinimumAidLength = 5;
constexpr const char* kKeySection = "Gen2BaseCard";

}  // namespace

Gen2BaseCard::Gen2BaseCard(const std::string& readerName, const std::string& atr,
                           std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                           const std::string& className, const std::string& displayName)
    : Card(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {
    SetGeneration(2);
    // Runs before the actions are registered, and an exception from it leaves no card object
    // behind. The private helper is called directly because a virtual call made here would not
    // reach an override in a derived class.
    SelectCardApplication();
    RegisterSecondGenerationActions(*this);
}

Gen2BaseCard::~Gen2BaseCard() = default;

void Gen2BaseCard::SelectCardApplication() {
    bool selected = true;
    try {
        SelectCardFile(*this, "D003", 0x0C, true);
    } catch (...) {
        // Whatever went wrong, the application itself may still be reachable by name.
        selected = false;
    }
    // Placed outside the try block so that a failure of this second attempt reaches the caller.
    // The identifier's 20 hex digits give 10 bytes, which passes the minimum length check.
    if (!selected) SelectApplication(StringToBytes(kApplicationId, Encoding::Hex));
}

void Gen2BaseCard::RestoreAfterReset() { SelectCardApplication(); }

// Formatting and failure handling are left to ReadSerialNumberText, so callers get text and not
// the file object.
std::string Gen2BaseCard::GetSerialNumber() { return ReadSerialNumberText(*this); }

void Gen2BaseCard::SelectApplication(const std::vector<uint8_t>& aid) {
    if (aid.size() < kMinimumAidLength) throw TerminalException(ErrorCode::InvalidArgument, "Invalid AID length.", "");
    // The status word is compared with plain success only, so a warning status also counts as a
    // refusal; the exception carries the word received.
    const uint16_t statusWord = Execute(MakeApduCommand(0x00, 0xA4, 0x04, 0x0C, aid)).StatusWord;
    if (statusWord != kStatusSuccess)
        throw TerminalException(ErrorCode::InvalidResponse, "Unable to select AID.", "", statusWord);
}

// Virtual, so a derived card type can supply its own key, and CreateSecureChannel will pick it up.
// This one serves as the encryption key, the second as the MAC key.
SecretBuffer Gen2BaseCard::GetStaticChannelKey1() {
    return ReadKeySetting(kKeySection, "StaticKey1", kStaticKeyLength);
}

SecretBuffer Gen2BaseCard::GetStaticChannelKey2() {
    return ReadKeySetting(kKeySection, "StaticKey2", kStaticKeyLength);
}

std::shared_ptr<ISecureChannel> Gen2BaseCard::EstablishSecureChannel(ICommandHandler& card,
                                                                     std::shared_ptr<FileSerialNumber> serialNumber,
                                                                     int keyReference,
                                                                     const std::vector<uint8_t>& encryptionKey,
                                                                     const std::vector<uint8_t>& macKey,
                                                                     Cas::SecureChannelWS* service) {
    return RunOpening(EstablishEidGen2SecureChannel, card, serialNumber, keyReference, encryptionKey, macKey, service);
}

std::shared_ptr<ISecureChannel> Gen2BaseCard::CreateSecureChannel(SecureChannelType type) {
    if (type == SecureChannelType::Local) {
        // Both keys are fetched before the serial-number file, so a missing or malformed setting
        // throws while the card is still untouched by this method.
        const SecretBuffer macKey = GetStaticChannelKey2();
        const SecretBuffer encKey = GetStaticChannelKey1();
        return EstablishSecureChannel(*this, ReadSerialNumberFile(*this), kLocalKeyReference, encKey.View(),
                                      macKey.View(), nullptr);
    }
    if (type == SecureChannelType::Remote) {
        // The client lives only until this method returns, so the opened channel has to work
        // without it.
        Cas::SecureChannelWS client(Cas::CasConfiguration::Instance());
        // Only the lengths of the static keys count (they choose the algorithm
        // and the session key lengths), so the local keys need not be configured.
        const std::vector<uint8_t> encKey(kStaticKeyLength, 0);
        const std::vector<uint8_t> macKey(kStaticKeyLength, 0);
        // Both arrays have the 32 bytes of the static keys, so a remote opening gets AES-256 just
        // as a local one does.
        return EstablishSecureChannel(*this, ReadSerialNumberFile(*this), kRemoteKeyReference, encKey, macKey,
                                      &client);
    }
    throw TerminalException(ErrorCode::NotAllowed, "Secure channel type not supported.", "");
}

}  // namespace Zor::Middleware::Terminal
