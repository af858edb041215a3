/*
 * Translates a card's security objects (PINs, symmetric, public and private keys, Diffie-Hellman
 * objects, security environments) to and from the BER-TLV data the card takes by PUT DATA and
 * returns by GET DATA. Creating an object sends only its header under A0; its values need an
 * update afterwards, which sends just the fields that are set. Reading asks for header and values
 * separately and builds a new object from the answers. The registration functions at the end bind
 * all this to a card's typed actions. Objects are addressed by a three-byte reference, and the
 * lengths written into the read requests depend on that size.
 */
#include "Terminal/card/SecurityDataObjects.h"

#include <utility>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardStatus.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

namespace {

// Highest identifier byte accepted: 7F passes, 80 is refused.
constexpr uint8_t kMaxReference = 0x7F;

[[noreturn]] void InvalidArgument(const std::string& message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

// The reference text of an object: class tag and its checked identifier.
std::string Reference(const char* classTag, const std::string& identifier) {
    // Called for its check alone, the number it returns is dropped. A bad identifier throws here,
    // before any command has been built from it.
    SecurityObjectReference(identifier);
    return std::string(classTag) + identifier;
}

// Turns a tag counted up in a loop into the text that AddTag and the lookup paths take: 0x92
// becomes 92.
std::string HexByte(uint8_t value) { return BytesToString({value}, Encoding::Hex); }

// Field rules: absent gives 0; a two-byte field sent with one byte takes that
// byte; nothing past the value is read.
uint8_t ByteField(const std::vector<uint8_t>& value) { return value.empty() ? 0 : value[0]; }

// Big-endian: 08 00 gives 2048, while the single byte 80 gives 128 and not 0x8000. Bytes after the
// second are ignored.
uint16_t WordField(const std::vector<uint8_t>& value) {
    if (value.empty()) return 0;
    if (value.size() == 1) return value[0];
    return static_cast<uint16_t>(value[0] << 8 | value[1]);
}

// Counterpart of WordField. Both bytes are written even when the high one is zero, so 128 becomes
// 00 80 and 2048 becomes 08 00.
std::vector<uint8_t> WordBytes(uint16_t value) {
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)};
}

// The template 70 { reference { templateTag { ... } } } with the items the
// filler adds (no templateTag: the items go straight into the reference), sent
// as one PUT DATA (chained by the card's send operation when long). The
// command may hold a PIN or key parts, so it carries them as a secret: its
// bytes are wiped once sent, whatever happened.
template <typename Fill>
void PutData(Card& card, const std::string& reference, const char* templateTag, Fill&& fill) {
    TlvBuilder builder;
    builder.OpenTag("70");
    builder.OpenTag(reference);
    if (templateTag != nullptr) builder.OpenTag(templateTag);
    fill(builder);
    // Has to mirror the condition on the opening side. With a template three tags are open at this
    // point, without one only two, and each needs exactly one CloseTag before the data is taken.
    if (templateTag != nullptr) builder.CloseTag();
    builder.CloseTag();
    builder.CloseTag();
    card.Execute(MakeSecretApduCommand(0x00, 0xDB, 0x3F, 0xFF, builder.TakeData()));
}

// Builds the request for an object's A0 header. The lengths are fixed text: 4D holds 8 bytes (70,
// 06, three of reference, 02, A0, 80), 70 holds the last 6 of them, and the reference holds A0 80.
// A reference of any other size would make all of these lengths wrong.
std::string HeaderRequest(const std::string& reference) { return "4D087006" + reference + "02A080"; }

// Looks an element up in a response by a path below 70/reference.
std::vector<uint8_t> Find(const std::vector<uint8_t>& response, const std::string& reference,
                          const std::string& path) {
    // The reference is part of the path, so an element is found only under the object that was
    // asked for: A0/9A is looked up as 70, then the reference, then A0, then 9A.
    return FindTlvValue(response, "70/" + reference + "/" + path);
}

template <typename T>
std::shared_ptr<T> Require(const std::shared_ptr<T>& object, const char* message) {
    // Returning the pointer lets the check stand inside the call to the body, which therefore
    // never runs with a null object.
    if (!object) InvalidArgument(message);
    return object;
}

void RequireIdentifier(const std::string& identifier) {
    if (identifier.empty()) InvalidArgument("Empty identifier is not allowed.");
}

// Create, Get and Update of T, each checking its argument before the body runs.
template <typename T, typename CreateBody, typename ReadBody, typename UpdateBody>
void RegisterTriple(Card& card, const char* pointerMessage, CreateBody create, ReadBody read, UpdateBody update) {
    // The actions keep the card's plain address, so they must not run once the card is gone. The
    // bodies ask for weak_from_this only when they run, not during registration, when a card still
    // under construction would have nothing to give.
    Card* const owner = &card;
    // Only the pointer to the message is captured, not its text, so callers have to pass a string
    // that outlives the card, such as a literal.
    card.RegisterAction<ActionType::Create, T>([owner, pointerMessage, create](std::shared_ptr<T> object) {
        create(*owner, Require(object, pointerMessage));
    });
    card.RegisterAction<ActionType::Get, T>([owner, read](const std::string& identifier) -> std::shared_ptr<T> {
        // Checked ahead of the read body so that an empty identifier gets its own message instead
        // of reaching the general identifier check.
        RequireIdentifier(identifier);
        return read(*owner, identifier);
    });
    card.RegisterAction<ActionType::Update, T>([owner, pointerMessage, update](std::shared_ptr<T> object) {
        update(*owner, Require(object, pointerMessage));
    });
}

void RequireEmptyIdentifier(const std::string& identifier) {
    if (!identifier.empty()) InvalidArgument("Identifier has to be empty.");
}

}  // namespace

// Accepts exactly one hex-coded byte from 00 to 7F and returns its value. 0A gives 10; 0102 is
// refused for its two bytes and 80 for its value.
uint8_t SecurityObjectReference(const std::string& identifier) {
    const std::vector<uint8_t> bytes = StringToBytes(identifier, Encoding::Hex);
    if (bytes.size() != 1 || bytes[0] > kMaxReference) InvalidArgument("Invalid identifier.");
    return bytes[0];
}

// Sends GET DATA with the header list as the command's data and hands back the answer undecoded.
// Failures of Execute pass through to the caller; ReadPrivateKeyObject relies on this to recognise
// a key without value data.
std::vector<uint8_t> GetDataObject(Card& card, const std::string& headerList) {
    return card.Execute(MakeApduCommand(0x00, 0xCB, 0x3F, 0xFF, StringToBytes(headerList, Encoding::Hex))).Data;
}

// PIN objects ---------------------------------------------------------------

void CreatePinObject(Card& card, const std::shared_ptr<Pin>& pin) {
    // Writes the try counters, header words, access rules and attributes only. MaxLength,
    // MinLength and Value are not sent here, so a PIN gets them through UpdatePinObject.
    PutData(card, Reference(SecurityObjectClass::Pin, pin->Identifier), "A0", [&](TlvBuilder& tlv) {
        tlv.AddTagByte("9A", pin->MaxTries);
        tlv.AddTagByte("9B", pin->RemainingTries);
        tlv.AddTag("9C", WordBytes(pin->HeaderWord9C));
        tlv.AddTag("9D", WordBytes(pin->HeaderWord9D));
        tlv.OpenTag("A1");
        tlv.AddTag("8C", pin->AccessRules);
        tlv.CloseTag();
        tlv.OpenTag("A5");
        tlv.AddTagByte("01", pin->Attribute1);
        tlv.AddTagByte("02", pin->Attribute2);
        tlv.AddTagByte("03", pin->Attribute3);
        tlv.CloseTag();
    });
}

void UpdatePinObject(Card& card, const std::shared_ptr<Pin>& pin) {
    // Built before the test for set fields, so a bad identifier is refused even when there is
    // nothing to write. The other update functions keep the same order.
    const std::string reference = Reference(SecurityObjectClass::Pin, pin->Identifier);
    // Without any set field the PUT DATA would carry an empty 7F41, so nothing is sent and the
    // call succeeds.
    if (!pin->MaxLength && !pin->MinLength && !pin->Value) return;
    PutData(card, reference, "7F41", [&](TlvBuilder& tlv) {
        if (pin->MaxLength) tlv.AddTagByte("80", *pin->MaxLength);
        if (pin->MinLength) tlv.AddTagByte("81", *pin->MinLength);
        if (pin->Value) tlv.AddTag("82", *pin->Value);
    });
    // Comes after the send because the filler reads the value while the command is being built. If
    // PutData throws, this line is not reached and the object keeps its value.
    WipeOptional(pin->Value);
}

std::shared_ptr<Pin> ReadPinObject(Card& card, const std::string& identifier) {
    const std::string reference = Reference(SecurityObjectClass::Pin, identifier);
    const std::vector<uint8_t> header = GetDataObject(card, HeaderRequest(reference));
    // One byte longer than the header request, because the tag 7F41 takes two bytes: 4D holds 9,
    // 70 holds 7 and the reference holds 3.
    const std::vector<uint8_t> value = GetDataObject(card, "4D097007" + reference + "037F4180");

    // The two FF00 arguments are constants: the words 9C and 9D are not looked up in the answer.
    auto pin = std::make_shared<Pin>(card.weak_from_this(), identifier, Find(header, reference, "A0/A1/8C"),
                                     ByteField(Find(header, reference, "A0/9A")),
                                     ByteField(Find(header, reference, "A0/9B")), 0xFF00, 0xFF00,
                                     ByteField(Find(header, reference, "A0/A5/01")),
                                     ByteField(Find(header, reference, "A0/A5/02")),
                                     ByteField(Find(header, reference, "A0/A5/03")));
    // ByteField turns a missing length into 0, so absent and zero cannot be told apart here. The
    // PIN itself, tag 82, is not looked up at all.
    AssignOptional(ByteField(Find(value, reference, "7F41/80")), pin->MaxLength);
    AssignOptional(ByteField(Find(value, reference, "7F41/81")), pin->MinLength);
    return pin;
}

// Secret keys -----------------------------------------------------------------

void CreateSecretKeyObject(Card& card, const std::shared_ptr<SecretKey>& key) {
    // Carries no key material: MacKey and EncKey travel only in UpdateSecretKeyObject.
    PutData(card, Reference(SecurityObjectClass::SecretKey, key->Identifier), "A0", [&](TlvBuilder& tlv) {
        tlv.AddTagByte("9A", key->MaxTries);
        tlv.AddTagByte("9B", key->RemainingTries);
        tlv.OpenTag("A1");
        tlv.AddTag("8C", key->AccessRules);
        tlv.CloseTag();
        tlv.AddTag("80", WordBytes(key->KeySize));
    });
}

void UpdateSecretKeyObject(Card& card, const std::shared_ptr<SecretKey>& key) {
    const std::string reference = Reference(SecurityObjectClass::SecretKey, key->Identifier);
    // Each field can be set alone. With only EncKey set, A2 holds just 91, and the command says
    // nothing about the other two.
    if (!key->MacKey && !key->EncKey && !key->ValueAttribute) return;
    PutData(card, reference, "A2", [&](TlvBuilder& tlv) {
        if (key->MacKey) tlv.AddTag("90", *key->MacKey);
        if (key->EncKey) tlv.AddTag("91", *key->EncKey);
        if (key->ValueAttribute) tlv.AddTagByte("80", *key->ValueAttribute);
    });
    // Both keys are wiped only once the card has taken them, since the filler reads them from the
    // object.
    WipeOptional(key->MacKey);
    WipeOptional(key->EncKey);
}

std::shared_ptr<SecretKey> ReadSecretKeyObject(Card& card, const std::string& identifier) {
    const std::string reference = Reference(SecurityObjectClass::SecretKey, identifier);
    const std::vector<uint8_t> header = GetDataObject(card, HeaderRequest(reference));
    // Asked for as the card expects, but the keys are never taken from an answer.
    const SecretBuffer keys(GetDataObject(card, "4D087006" + reference + "02A280"));
    // Built from the header answer alone. The try counters 9A and 9B that creation writes are not
    // looked up, and the two FF00 arguments are constants.
    return std::make_shared<SecretKey>(card.weak_from_this(), identifier, Find(header, reference, "A0/A1/8C"),
                                       WordField(Find(header, reference, "A0/80")), 0xFF00, 0xFF00);
}

// Security environments -------------------------------------------------------

void CreateSecurityEnvironmentObject(Card& card, const std::shared_ptr<SecurityEnvironment>& environment) {
    // The access rules go under A1 and the attributes under A5. CrtTemplates is left out and needs
    // an update of its own.
    PutData(card, Reference(SecurityObjectClass::SecurityEnvironment, environment->Identifier), "A0",
            [&](TlvBuilder& tlv) {
                tlv.OpenTag("A1");
                tlv.AddTag("8C", environment->AccessRules);
                tlv.CloseTag();
                tlv.OpenTag("A5");
                tlv.AddTag("01", environment->SeAttributes);
                tlv.CloseTag();
            });
}

void UpdateSecurityEnvironmentObject(Card& card, const std::shared_ptr<SecurityEnvironment>& environment) {
    const std::string reference = Reference(SecurityObjectClass::SecurityEnvironment, environment->Identifier);
    // Null means leave the card's templates alone. A set value is sent whole as one 7B object, so
    // the caller has to supply the complete list and not a single addition.
    if (!environment->CrtTemplates) return;
    // The templates are BER-coded already and go under 7B as they stand.
    PutData(card, reference, nullptr,
            [&](TlvBuilder& tlv) { tlv.AddTag("7B", *environment->CrtTemplates); });
}

std::shared_ptr<SecurityEnvironment> ReadSecurityEnvironmentObject(Card& card, const std::string& identifier) {
    const std::string reference = Reference(SecurityObjectClass::SecurityEnvironment, identifier);
    const std::vector<uint8_t> header = GetDataObject(card, HeaderRequest(reference));
    // Same lengths as the header request, with the one-byte tag 7B in the place of A0.
    const std::vector<uint8_t> templates = GetDataObject(card, "4D087006" + reference + "027B80");
    auto environment = std::make_shared<SecurityEnvironment>(
        card.weak_from_this(), identifier, Find(header, reference, "A0/A1/8C"), Find(header, reference, "A0/A5/01"));
    AssignOptional(Find(templates, reference, "7B"), environment->CrtTemplates);
    return environment;
}

// Public keys -----------------------------------------------------------------

void CreatePublicKeyObject(Card& card, const std::shared_ptr<PublicKey>& key) {
    PutData(card, Reference(SecurityObjectClass::PublicKey, key->Identifier), "A0", [&](TlvBuilder& tlv) {
        tlv.AddTag("80", WordBytes(key->KeySize));
        tlv.OpenTag("A1");
        tlv.AddTag("8C", key->AccessRules);
        tlv.CloseTag();
    });
}

void UpdatePublicKeyObject(Card& card, const std::shared_ptr<PublicKey>& key) {
    // Takes the first-generation class tag whatever generation was registered, and has no tags for
    // the curve fields that a read may fill in.
    const std::string reference = Reference(SecurityObjectClass::PublicKey, key->Identifier);
    if (!key->Modulus && !key->Exponent && !key->ValueAttribute && !key->HolderReference &&
        !key->HolderAuthorization)
        return;
    // Nothing is wiped after this write, unlike for private and secret keys: these parts are
    // public and stay in the object.
    PutData(card, reference, "7F49", [&](TlvBuilder& tlv) {
        if (key->Modulus) tlv.AddTag("81", *key->Modulus);
        if (key->Exponent) tlv.AddTag("82", *key->Exponent);
        if (key->ValueAttribute) tlv.AddTagByte("80", *key->ValueAttribute);
        if (key->HolderReference) tlv.AddTag("5F20", *key->HolderReference);
        if (key->HolderAuthorization) tlv.AddTag("5F4C", *key->HolderAuthorization);
    });
}

std::shared_ptr<PublicKey> ReadPublicKeyObject(Card& card, const std::string& reference) {
    // Takes the whole reference, not the identifier, because the class tag decides below how the
    // value is decoded. Six hex digits are two bytes of class tag and one of identifier, the size
    // the request lengths count on; BF... with only four digits would be refused.
    if (reference.size() != 6) InvalidArgument("Invalid identifier.");
    const std::string identifier = reference.substr(4);
    SecurityObjectReference(identifier);
    const std::vector<uint8_t> header = GetDataObject(card, HeaderRequest(reference));
    const std::vector<uint8_t> value = GetDataObject(card, "4D097007" + reference + "037F4980");

    auto key = std::make_shared<PublicKey>(card.weak_from_this(), identifier, Find(header, reference, "A0/A1/8C"),
                                           WordField(Find(header, reference, "A0/80")));
    AssignOptional(Find(value, reference, "7F49/5F20"), key->HolderReference);
    AssignOptional(Find(value, reference, "7F49/5F4C"), key->HolderAuthorization);
    const std::vector<uint8_t> attribute = Find(value, reference, "7F49/80");
    // Set only when the card sent it, so a missing attribute is not mistaken for one with the
    // value 0.
    if (!attribute.empty()) AssignOptional(attribute[0], key->ValueAttribute);
    // Tags 81 and 82 mean modulus and exponent in this class but prime and first coefficient in
    // the second-generation one, so the class must be settled before they are read. The comparison
    // is of text, so the class tag has to be spelled as in the constant.
    if (reference.compare(0, 4, SecurityObjectClass::PublicKey) == 0) {
        AssignOptional(Find(value, reference, "7F49/81"), key->Modulus);
        AssignOptional(Find(value, reference, "7F49/82"), key->Exponent);
    } else if (reference.compare(0, 4, SecurityObjectClass::PublicKeyGen2) == 0) {
        // The order is the tag order and must not change: Prime is 81, CoefficientA 82,
        // CoefficientB 83, BasePoint 84, Order 85, PublicPoint 86 and Cofactor 87.
        OptionalBytes* const curve[] = {&key->Prime,    &key->CoefficientA, &key->CoefficientB, &key->BasePoint,
                                        &key->Order,    &key->PublicPoint,  &key->Cofactor};
        uint8_t tag = 0x81;
        for (OptionalBytes* field : curve) AssignOptional(Find(value, reference, "7F49/" + HexByte(tag++)), *field);
    }
    return key;
}

// Private keys ----------------------------------------------------------------

void CreatePrivateKeyObject(Card& card, const std::shared_ptr<PrivateKey>& key) {
    // Sends the header only; the key's parts follow through UpdatePrivateKeyObject.
    PutData(card, Reference(SecurityObjectClass::PrivateKey, key->Identifier), "A0", [&](TlvBuilder& tlv) {
        tlv.AddTagByte("9E", key->HeaderByte9E);
        tlv.OpenTag("A1");
        tlv.AddTag("8C", key->AccessRules);
        tlv.CloseTag();
        tlv.AddTag("80", WordBytes(key->KeySize));
    });
}

void UpdatePrivateKeyObject(Card& card, const std::shared_ptr<PrivateKey>& key) {
    const std::string reference = Reference(SecurityObjectClass::PrivateKey, key->Identifier);
    // Position gives the tag, counted up from 92: P 92, Q 93, QInv 94, DP 95, DQ 96. Reordering
    // the list would send parts under the wrong tags.
    OptionalBytes* const parts[] = {&key->P, &key->Q, &key->QInv, &key->DP, &key->DQ};
    bool any = key->ValueAttribute != nullptr;
    for (OptionalBytes* part : parts) any = any || *part;
    if (!any) return;
    PutData(card, reference, "7F48", [&](TlvBuilder& tlv) {
        uint8_t tag = 0x92;
        for (OptionalBytes* part : parts) {
            if (*part) tlv.AddTag(HexByte(tag), **part);
            // Counted for unset parts too, so the later ones keep their tags: with only P and DP
            // set, 92 and 95 are sent.
            ++tag;
        }
        if (key->ValueAttribute) tlv.AddTagByte("80", *key->ValueAttribute);
    });
    // Wiped after the send, as the filler reads the parts through the same pointers.
    // ValueAttribute is kept.
    for (OptionalBytes* part : parts) WipeOptional(*part);
}

std::shared_ptr<PrivateKey> ReadPrivateKeyObject(Card& card, const std::string& reference) {
    if (reference.size() != 6) InvalidArgument("Invalid identifier.");
    const std::string identifier = reference.substr(4);
    SecurityObjectReference(identifier);
    // Stands outside the try block, so a key whose header cannot be read still fails; only missing
    // value data is tolerated.
    const std::vector<uint8_t> header = GetDataObject(card, HeaderRequest(reference));
    std::vector<uint8_t> value;
    try {
        value = GetDataObject(card, "4D097007" + reference + "037F4880");
    } catch (const TerminalException& e) {
        // A key without value data yet (nothing imported) is still a key.
        if (RefusedStatus(e) != 0x6A88) throw;
    }
    auto key = std::make_shared<PrivateKey>(card.weak_from_this(), identifier, Find(header, reference, "A0/A1/8C"),
                                            WordField(Find(header, reference, "A0/80")),
                                            ByteField(Find(header, reference, "A0/9E")), 0xFF00, 0xFF00);
    // The value answer is used for this attribute alone; no private key part is taken from it.
    // When the card had no value data, the attribute stays unset.
    const std::vector<uint8_t> attribute = Find(value, reference, "7F48/80");
    if (!attribute.empty()) AssignOptional(attribute[0], key->ValueAttribute);
    return key;
}

// Diffie-Hellman objects ------------------------------------------------------

void CreateDiffieHellmanObject(Card& card, const std::shared_ptr<DiffieHellman>& object) {
    PutData(card, Reference(SecurityObjectClass::DiffieHellman, object->Identifier), "A0", [&](TlvBuilder& tlv) {
        tlv.AddTag("80", WordBytes(object->KeySize));
        tlv.OpenTag("A1");
        tlv.AddTag("8C", object->AccessRules);
        tlv.CloseTag();
    });
}

void UpdateDiffieHellmanObject(Card& card, const std::shared_ptr<DiffieHellman>& object) {
    const std::string reference = Reference(SecurityObjectClass::DiffieHellman, object->Identifier);
    if (!object->Component1 && !object->Component2 && !object->Component3) return;
    // Tags and component numbers do not run in step: 97 is Component3, 98 is Component1 and 99 is
    // Component2. ReadDiffieHellmanObject uses the same mapping, so change both together.
    PutData(card, reference, "A3", [&](TlvBuilder& tlv) {
        if (object->Component3) tlv.AddTag("97", *object->Component3);
        if (object->Component1) tlv.AddTag("98", *object->Component1);
        if (object->Component2) tlv.AddTag("99", *object->Component2);
    });
}

std::shared_ptr<DiffieHellman> ReadDiffieHellmanObject(Card& card, const std::string& identifier) {
    const std::string reference = Reference(SecurityObjectClass::DiffieHellman, identifier);
    const std::vector<uint8_t> header = GetDataObject(card, HeaderRequest(reference));
    // Each component is asked for on its own. A3 holds the two bytes 97 00, which makes 4 bytes
    // under the reference, 8 under 70 and 10 (0A) under 4D.
    const std::vector<uint8_t> answer97 = GetDataObject(card, "4D0A7008" + reference + "04A3029700");
    const std::vector<uint8_t> answer98 = GetDataObject(card, "4D0A7008" + reference + "04A3029800");
    const std::vector<uint8_t> answer99 = GetDataObject(card, "4D0A7008" + reference + "04A3029900");
    auto object = std::make_shared<DiffieHellman>(card.weak_from_this(), identifier,
                                                  Find(header, reference, "A0/A1/8C"),
                                                  WordField(Find(header, reference, "A0/80")));
    AssignOptional(Find(answer97, reference, "A3/97"), object->Component3);
    AssignOptional(Find(answer98, reference, "A3/98"), object->Component1);
    AssignOptional(Find(answer99, reference, "A3/99"), object->Component2);
    return object;
}

// Applet ------------------------------------------------------------------------

namespace {
[[noreturn]] void VersionTooSmall() {
    throw TerminalException(ErrorCode::InvalidResponse, "Response data is too small", "");
}
}  // namespace

// Decodes a count byte, that many two-byte big-endian numbers, then text up to the end. For 02 00
// 01 00 05 41 the parts are 1 and 5 and the text is A.
Version ReadAppletVersion(ICommandHandler& card) {
    const std::vector<uint8_t> data = card.Execute(MakeApduCommand(0x80, 0x26, 0x00, 0x00)).Data;
    if (data.empty()) VersionTooSmall();
    const size_t count = data[0];
    if (count == 0) throw TerminalException(ErrorCode::InvalidResponse, "Invalid version value", "");
    // Guards the reads in the loop, whose last index is 2 * count. A count of 2 needs at least 5
    // bytes; exactly 5 leaves the text empty.
    if (data.size() < 1 + 2 * count) VersionTooSmall();
    Version version;
    for (size_t i = 0; i < count; ++i) {
        const int number = data[1 + 2 * i] << 8 | data[2 + 2 * i];
        // The card may announce more numbers than Parts can hold. The surplus is dropped, but
        // still counts when finding where the text starts.
        if (i < version.Parts.size()) version.Parts[i] = number;
    }
    version.Text.assign(data.begin() + static_cast<std::ptrdiff_t>(1 + 2 * count), data.end());
    return version;
}

// Registration ----------------------------------------------------------------

void RegisterAppletActions(Card& card) {
    Card* const owner = &card;
    // Sends nothing to the card. The object gets only a weak pointer, so the action hands out no
    // ownership of the card.
    card.RegisterAction<ActionType::Get, CardManager>([owner](const std::string& identifier) {
        RequireEmptyIdentifier(identifier);
        return std::make_shared<CardManager>(owner->weak_from_this(), "");
    });
    card.RegisterAction<ActionType::Get, AppletVersion>([owner](const std::string& identifier) {
        RequireEmptyIdentifier(identifier);
        // Read from the card on each Get, not cached, so a failing or malformed answer surfaces
        // here as an exception.
        const Version version = ReadAppletVersion(*owner);
        auto object = std::make_shared<AppletVersion>(identifier);
        if (!(object->Value == version)) object->Value = version;
        return object;
    });
    card.RegisterAction<ActionType::Get, AppletStatus>([owner](const std::string& identifier) {
        RequireEmptyIdentifier(identifier);
        return std::make_shared<AppletStatus>(owner->weak_from_this(), identifier);
    });
}

void RegisterPinActions(Card& card) {
    RegisterTriple<Pin>(card, "Invalid Pin pointer.", CreatePinObject, ReadPinObject, UpdatePinObject);
}

void RegisterPublicKeyActions(Card& card, int generation) {
    // The generation affects reading only: 2 selects the second-generation class tag and any other
    // number the first. The choice is made once, at registration, and captured by the read action.
    const char* const readClass =
        generation == 2 ? SecurityObjectClass::PublicKeyGen2 : SecurityObjectClass::PublicKey;
    RegisterTriple<PublicKey>(
        card, "Invalid PublicKey pointer.", CreatePublicKeyObject,
        [readClass](Card& owner, const std::string& identifier) {
            return ReadPublicKeyObject(owner, Reference(readClass, identifier));
        },
        UpdatePublicKeyObject);
}

void RegisterPrivateKeyActions(Card& card, int generation) {
    // Same rule as for public keys: the generation selects the class tag for reads, while create
    // and update stay with PrivateKey.
    const char* const readClass =
        generation == 2 ? SecurityObjectClass::PrivateKeyGen2 : SecurityObjectClass::PrivateKey;
    RegisterTriple<PrivateKey>(
        card, "Invalid PrivateKey pointer.", CreatePrivateKeyObject,
        [readClass](Card& owner, const std::string& identifier) {
            return ReadPrivateKeyObject(owner, Reference(readClass, identifier));
        },
        UpdatePrivateKeyObject);
}

void RegisterDiffieHellmanActions(Card& card) {
    // There is no generation to choose here, so the read function takes the bare identifier and
    // builds the reference itself, unlike the public and private key reads.
    RegisterTriple<DiffieHellman>(card, "Invalid DiffieHellman pointer.", CreateDiffieHellmanObject,
                                  ReadDiffieHellmanObject, UpdateDiffieHellmanObject);
}

void RegisterSecurityEnvironmentActions(Card& card) {
    RegisterTriple<SecurityEnvironment>(card, "Invalid SecurityEnvironment pointer.",
                                        CreateSecurityEnvironmentObject, ReadSecurityEnvironmentObject,
                                        UpdateSecurityEnvironmentObject);
}

void RegisterSecretKeyActions(Card& card) {
    RegisterTriple<SecretKey>(card, "Invalid SymmetricKey pointer.", CreateSecretKeyObject, ReadSecretKeyObject,
                              UpdateSecretKeyObject);
}

}  // namespace Zor::Middleware::Terminal
