#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Cas {
class SecureChannelWS;
}

namespace Zor::Middleware::Terminal {

class FileSerialNumber;

// The first-generation card: generation 1 and the first-generation action set.
// Built by the card registry for the ATRs that carry only the chip platform's
// name, and the base of every first-generation card type.
class ZorEidBaseCard : public Card {
public:
    ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled, const std::string& className,
                   const std::string& displayName);
    ~ZorEidBaseCard() override;

    // The serial-number file D003 (cache first) as upper-case hex; "" on any failure.
    std::string GetSerialNumber() override;

    // The 16-byte static keys of the card type's local secure channel, which
    // provisioning also writes into the card's security object 0C: the settings
    // ScEncKey and ScMacKey of the card type's section. -11 naming the setting
    // when it is missing or malformed, also for a type that has no such keys.
    SecretBuffer GetStaticEncKey() const;
    SecretBuffer GetStaticMacKey() const;

    static constexpr size_t kStaticKeyLength = 16;

    // Key references of the card's static key sets: the one this program
    // holds the keys of, and the one the management service computes with.
    static constexpr uint8_t kLocalKeyReference = 0x0C;
    static constexpr uint8_t kRemoteKeyReference = 0x0A;

    // Runs the first-generation device authentication over `card` and returns
    // its EidSecureChannel: locally with the two 16-byte keys when `service`
    // is null, else with the cryptograms computed by the service (the keys are
    // then not used). SN.ICC is the last 8 bytes of the serial-number file; a
    // missing file or fewer bytes is -5 before any command.
    static std::shared_ptr<ISecureChannel> EstablishSecureChannel(ICommandHandler& card,
                                                                  std::shared_ptr<FileSerialNumber> serialNumber,
                                                                  int keyReference,
                                                                  const std::vector<uint8_t>& encryptionKey,
                                                                  const std::vector<uint8_t>& macKey,
                                                                  Cas::SecureChannelWS* service);

protected:
    // Which section of the configuration file names the management service
    // of a card type's remote channel.
    enum class ServiceSection { CasService, CasServiceFN };

    // The channel opening of the first-generation card types: type 4 with the
    // type's keys (read before any command), type 5 through the service of
    // `section`; any other type is -7 "Secure channel type not supported."
    // before anything is read or sent.
    std::shared_ptr<ISecureChannel> OpenSecureChannel(SecureChannelType type, ServiceSection section);

    // The closing step of personalisation: logs "Personalize..." (and "Set
    // applet status to PERSONALIZED." when asked) and sets the applet status to
    // 3, whatever the card holds.
    void PersonalizeCard(bool logStatusLine);

    // The configuration section of this card type's static keys; empty when the
    // type opens no local channel.
    virtual std::string GetKeySection() const;
};

}  // namespace Zor::Middleware::Terminal
