#pragma once

// What the card types' channel openings share: the serial-number file they
// authenticate with, and the management-service client as the opening's
// remote party.

#include <cstdint>
#include <memory>
#include <vector>

#include "Terminal/card/SecureChannelEstablishment.h"

namespace Zor::Middleware::Cas {
class SecureChannelWS;
}

namespace Zor::Middleware::Terminal {

class Card;
class FileSerialNumber;

// The serial-number file through the typed Get, cache first.
std::shared_ptr<FileSerialNumber> ReadSerialNumberFile(Card& card);

// One generation's opening routine.
using OpeningRoutine = std::shared_ptr<ISecureChannel> (*)(ICommandHandler&, const std::vector<uint8_t>&, uint8_t,
                                                           const std::vector<uint8_t>&, const std::vector<uint8_t>&,
                                                           const MutualAuthenticationService*);

// Runs the routine with the serial-number file's content (-5 "Serial number
// file missing." for no file) and, when a client is given, the service's two
// calls made through it.
std::shared_ptr<ISecureChannel> RunOpening(OpeningRoutine routine, ICommandHandler& card,
                                           const std::shared_ptr<FileSerialNumber>& serialNumber, int keyReference,
                                           const std::vector<uint8_t>& encryptionKey,
                                           const std::vector<uint8_t>& macKey, Cas::SecureChannelWS* client);

}  // namespace Zor::Middleware::Terminal
