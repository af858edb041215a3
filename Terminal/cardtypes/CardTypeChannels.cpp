/*
 * Connects a card type's request for a secure channel to the opening routine of its generation.
 * One function reads the serial-number file, the other passes that file's content on together with
 * the keys. With a client, the routine gets two callbacks that forward to it; without one it gets
 * a null service.
 */
#include "Terminal/cardtypes/CardTypeChannels.h"

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"
#include "services/SecureChannelWS.h"

namespace Zor::Middleware::Terminal {

std::shared_ptr<FileSerialNumber> ReadSerialNumberFile(Card& card) {
    return card.Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
}

std::shared_ptr<ISecureChannel> RunOpening(OpeningRoutine routine, ICommandHandler& card,
                                           const std::shared_ptr<FileSerialNumber>& serialNumber, int keyReference,
                                           const std::vector<uint8_t>& encryptionKey,
                                           const std::vector<uint8_t>& macKey, Cas::SecureChannelWS* client) {
    // Checked before the branch, since both calls of the routine dereference the pointer.
    if (!serialNumber) throw TerminalException(ErrorCode::InvalidResponse, "Serial number file missing.", "");
    // The cast keeps the low eight bits, so a reference has to lie in 0 to 255.
    const uint8_t reference = static_cast<uint8_t>(keyReference);
    if (!client) return routine(card, serialNumber->Content, reference, encryptionKey, macKey, nullptr);
    // This struct is a local and its lambdas hold the raw client pointer, so the returned channel
    // must not call the service later.
    MutualAuthenticationService service;
    service.MutualAuthenticate = [client](std::vector<uint8_t>& bytes) { client->MutualAuthenticate(bytes); };
    service.VerifyMutualAuthenticate = [client](std::vector<uint8_t>& bytes) {
        client->VerifyMutualAuthenticate(bytes);
    };
    return routine(card, serialNumber->Content, reference, encryptionKey, macKey, &service);
}

}  // namespace Zor::Middleware::Terminal
