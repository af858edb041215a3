#pragma once

// The applet's security data objects: PIN objects, secret keys, security
// environments, public and private keys and Diffie-Hellman objects. Each is
// named by a two-byte class tag and a one-byte reference, read with GET DATA
// and an extended header list (4D) and written with PUT DATA of a template 70.
// The bodies below are what the card types' named actions run; the Register
// functions put those actions into a card's table, each bound to that card.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/CardObject.h"

namespace Zor::Middleware::Terminal {

class Card;
class ICommandHandler;

// Class tags, as text: the reference of an object is the class tag followed by
// its two-digit identifier ("BF81" and "01": BF 81 01).
namespace SecurityObjectClass {
inline constexpr const char* Pin = "BF81";
inline constexpr const char* SecretKey = "BF8A";
inline constexpr const char* SecurityEnvironment = "BFFB";
inline constexpr const char* PrivateKey = "BF90";
inline constexpr const char* PrivateKeyGen2 = "BF92";
inline constexpr const char* PublicKey = "BFA0";
inline constexpr const char* PublicKeyGen2 = "BFA2";
inline constexpr const char* DiffieHellman = "BFA1";
}  // namespace SecurityObjectClass

// The reference byte an identifier names. Odd or non-hex text fails as the hex
// conversion does; anything but one byte below 80 fails with -4 "Invalid
// identifier." (a longer text would otherwise write another object).
uint8_t SecurityObjectReference(const std::string& identifier);

// GET DATA 00 CB 3F FF with the header list (hex text) as data; the response
// data without the status word. Status words other than 9000/6282 are -5.
std::vector<uint8_t> GetDataObject(Card& card, const std::string& headerList);

void CreatePinObject(Card& card, const std::shared_ptr<Pin>& pin);
// Writes the lengths and the value that are present; a written value is wiped
// from the object afterwards.
void UpdatePinObject(Card& card, const std::shared_ptr<Pin>& pin);
std::shared_ptr<Pin> ReadPinObject(Card& card, const std::string& identifier);

void CreateSecretKeyObject(Card& card, const std::shared_ptr<SecretKey>& key);
// Written keys are wiped from the object afterwards.
void UpdateSecretKeyObject(Card& card, const std::shared_ptr<SecretKey>& key);
std::shared_ptr<SecretKey> ReadSecretKeyObject(Card& card, const std::string& identifier);

void CreateSecurityEnvironmentObject(Card& card, const std::shared_ptr<SecurityEnvironment>& environment);
void UpdateSecurityEnvironmentObject(Card& card, const std::shared_ptr<SecurityEnvironment>& environment);
std::shared_ptr<SecurityEnvironment> ReadSecurityEnvironmentObject(Card& card, const std::string& identifier);

void CreatePublicKeyObject(Card& card, const std::shared_ptr<PublicKey>& key);
void UpdatePublicKeyObject(Card& card, const std::shared_ptr<PublicKey>& key);
// reference: class tag and identifier, "BFA001" or "BFA201".
std::shared_ptr<PublicKey> ReadPublicKeyObject(Card& card, const std::string& reference);

void CreatePrivateKeyObject(Card& card, const std::shared_ptr<PrivateKey>& key);
// Written key parts are wiped from the object afterwards.
void UpdatePrivateKeyObject(Card& card, const std::shared_ptr<PrivateKey>& key);
std::shared_ptr<PrivateKey> ReadPrivateKeyObject(Card& card, const std::string& reference);

// DiffieHellman::Component1, 2 and 3 hold the parameters under 98, 99 and 97.
void CreateDiffieHellmanObject(Card& card, const std::shared_ptr<DiffieHellman>& object);
void UpdateDiffieHellmanObject(Card& card, const std::shared_ptr<DiffieHellman>& object);
std::shared_ptr<DiffieHellman> ReadDiffieHellmanObject(Card& card, const std::string& identifier);

// The applet's version (80 26 00 00): a count N, N 16-bit numbers and a text.
Version ReadAppletVersion(ICommandHandler& card);

// The named actions, bound to the card they are registered on: Create, Get
// and Update of each security data object type, and Get of the card manager,
// the applet version and the applet status. A second-generation card
// (generation 2) reads its keys under BFA2 and BF92; both generations write
// them under BFA0 and BF90.
void RegisterAppletActions(Card& card);
void RegisterPinActions(Card& card);
void RegisterPublicKeyActions(Card& card, int generation);
void RegisterPrivateKeyActions(Card& card, int generation);
void RegisterDiffieHellmanActions(Card& card);
void RegisterSecurityEnvironmentActions(Card& card);
void RegisterSecretKeyActions(Card& card);

}  // namespace Zor::Middleware::Terminal
