#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Cas {
class SecureChannelWS;
}

namespace Zor::Middleware::Terminal {

class FileSerialNumber;

// What sets a first-generation card type apart beyond its names: one row per
// type (FirstGenerationCards.cpp).
struct FirstGenerationTraits {
    // Which section of the configuration file names the management service
    // of the type's remote channel.
    enum class ServiceSection { CasService, CasServiceFN };

    // The section of the static keys of the type's local channel.
    const char* keySection;
    ServiceSection service;
    // Whether Personalize logs "Set applet status to PERSONALIZED." after "Personalize...".
    bool logsStatusLine;
};

// The first-generation card: generation 1 and the first-generation action set.
// Built by the card registry for the ATRs that carry only the chip platform's
// name, and the base of every first-generation card type. Without a traits
// row (the platform's own ATRs) it opens no channel and Personalize does
// nothing; a card type's row gives it its channels and its personalisation.
class ZorEidBaseCard : public Card {
public:
    ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled, const std::string& className,
                   const std::string& displayName);
    ~ZorEidBaseCard() override;

    // Type 4 with the type's keys (read before any command), type 5 through
    // the service of its row; any other type is -7 "Secure channel type not
    // supported." before anything is read or sent.
    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type) override;
    // Logs "Personalize..." (and the status line when the row asks for it)
    // and sets the applet status to 3, whatever the card holds.
    void Personalize() override;

    // The serial-number file D003 (cache first) as upper-case hex; "" on any failure.
    std::string GetSerialNumber() override;

    // The 16-byte static keys of the card type's local secure channel, which
    // provisioning also writes into the card's security object 0C: the settings
    // ScEncKey and ScMacKey of the card type's section. -11 naming the setting
    // when it is missing or malformed, also for a type that has no such keys.
    SecretBuffer GetStaticEncKey() const;
    SecretBuffer GetStaticMacKey() const;
    // The same from the configuration loaded once for several settings.
    SecretBuffer GetStaticEncKey(const IniFile& settings) const;
    SecretBuffer GetStaticMacKey(const IniFile& settings) const;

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
    ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled, const std::string& className,
                   const std::string& displayName, const FirstGenerationTraits& traits);

    // The configuration section of this card type's settings, its static keys
    // among them; empty when the type has none.
    std::string GetKeySection() const;

private:
    ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled, const std::string& className,
                   const std::string& displayName, const FirstGenerationTraits* traits);

    const FirstGenerationTraits* const traits_;
};

}  // namespace Zor::Middleware::Terminal
