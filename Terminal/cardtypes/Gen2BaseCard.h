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

// The second-generation card: generation 2, the card application selected
// before any action runs, and the second-generation action set.
class Gen2BaseCard : public Card {
public:
    // Selects D003 and, when that fails in any way, the card application by its
    // AID; a refusal of that too fails the construction (-5).
    Gen2BaseCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> commandHandler,
                 bool isCacheEnabled, const std::string& className, const std::string& displayName);
    ~Gen2BaseCard() override;

    // The serial-number file D003 (cache first) as upper-case hex; "" on any failure.
    std::string GetSerialNumber() override;

    // SELECT by name (00 A4 04 0C); -4 "Invalid AID length." for fewer than
    // 5 bytes before anything is sent, -5 for any answer but 9000.
    void SelectApplication(const std::vector<uint8_t>& aid);

    // The two 32-byte static keys of the local secure channel: the settings
    // StaticKey1 and StaticKey2 of the section [Gen2BaseCard], shared by both
    // second-generation types. Each call returns a fresh copy; -11 naming the
    // setting when it is missing or malformed.
    virtual SecretBuffer GetStaticChannelKey1();
    virtual SecretBuffer GetStaticChannelKey2();

    static constexpr size_t kStaticKeyLength = 32;
    static constexpr uint8_t kLocalKeyReference = 0x01;
    static constexpr uint8_t kRemoteKeyReference = 0x02;

    // Runs the second-generation device authentication over `card` and
    // returns its EidGen2SecureChannel: AES-128 for a 16-byte encryption key,
    // AES-256 for a 32-byte one, session keys as long as the static keys.
    // Locally the keys compute and check the cryptograms; through `service`
    // only their lengths count. A missing serial-number file or one of fewer
    // than 8 bytes is -5 before any command.
    static std::shared_ptr<ISecureChannel> EstablishSecureChannel(ICommandHandler& card,
                                                                  std::shared_ptr<FileSerialNumber> serialNumber,
                                                                  int keyReference,
                                                                  const std::vector<uint8_t>& encryptionKey,
                                                                  const std::vector<uint8_t>& macKey,
                                                                  Cas::SecureChannelWS* service);

    // The channel opening of both second-generation types: type 4 with the
    // static keys (read before any command) and key 01, type 5 through the
    // service of [CasService] with key 02 and zero keys of the static keys'
    // lengths; any other type is -7 "Secure channel type not supported.".
    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type) override;

protected:
    static constexpr const char* kApplicationId = "A000000167455349474E";

    // A reset may make the card forget the selected application, so the
    // selection of the construction runs again.
    void RestoreAfterReset() override;

private:
    // D003 by path and, when that fails in any way, the application by its AID.
    void SelectCardApplication();
};

}  // namespace Zor::Middleware::Terminal
