#pragma once

// The mutual device authentication that opens a card's secure channel (MSE
// SET, GET CHALLENGE, MUTUAL AUTHENTICATE with symmetric keys) and the session
// it agrees: keys and starting send sequence counter. The terminal's
// cryptograms are computed here with the card type's static keys (local
// opening) or by the card-management service (remote opening).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Terminal/card/ICommandHandler.h"
#include "Terminal/card/ISecureChannel.h"

namespace Zor::Middleware::Terminal {

// The two calls a remote opening makes to the card-management service. Each
// replaces the bytes by the service's answer, or throws and leaves them as
// they were.
struct MutualAuthenticationService {
    std::function<void(std::vector<uint8_t>&)> MutualAuthenticate;
    std::function<void(std::vector<uint8_t>&)> VerifyMutualAuthenticate;
};

// First generation: Triple-DES cryptograms with the retail MAC, 16-byte
// session keys, an EidSecureChannel. serialNumberFile is the content of the
// card's serial-number file; SN.ICC is its last 8 bytes. Without a service the
// two static keys (16 bytes each) compute and check the cryptograms; with one
// they are not used.
//
// Failures: -5 with the status word for a refused MSE SET, GET CHALLENGE or
// MUTUAL AUTHENTICATE, and "Serial number file too short." for fewer than 8
// bytes of serial number; -8 "Wrong MAC.", "Wrong rndIfd or snIfd." or
// "Invalid authentication response." (an answer or token too short or not
// whole cipher blocks); -4 for local keys of the wrong length, before any
// command; the service's own failures unchanged.
std::shared_ptr<ISecureChannel> EstablishEidSecureChannel(ICommandHandler& card,
                                                          const std::vector<uint8_t>& serialNumberFile,
                                                          uint8_t keyReference, const std::vector<uint8_t>& encKey,
                                                          const std::vector<uint8_t>& macKey,
                                                          const MutualAuthenticationService* service);

// Second generation: AES-128 or AES-256 (after the encryption key's length,
// 16 or 32 bytes) with CMAC, session keys as long as the static keys, an
// EidGen2SecureChannel. For a remote opening only the keys' lengths count.
//
// Failures as the first generation, except that a MUTUAL AUTHENTICATE that
// fails for any reason but a gone card (-13), a reset card (-10) or a
// transport failure (-1) is -8 "No implementation.". The card's MAC must be
// 8 to 16 bytes long and equal the leading bytes of the CMAC, else -8 "Wrong MAC.".
std::shared_ptr<ISecureChannel> EstablishEidGen2SecureChannel(ICommandHandler& card,
                                                              const std::vector<uint8_t>& serialNumberFile,
                                                              uint8_t keyReference,
                                                              const std::vector<uint8_t>& encKey,
                                                              const std::vector<uint8_t>& macKey,
                                                              const MutualAuthenticationService* service);

}  // namespace Zor::Middleware::Terminal
