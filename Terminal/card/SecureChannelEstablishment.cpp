/*
 * Opens secure messaging with a card by mutual authentication, once for each of the two channel
 * generations. Either opening selects the card's key, fetches a challenge and sends the terminal's
 * random values enciphered and MACed, with the caller's keys or through a service that holds its
 * own. The answer must echo the terminal's values before its key half is used. Both halves give
 * the session keys, and both random numbers give the starting counter of the returned channel. The
 * commands must run in this order on one card, since each builds on the state the previous one
 * left there.
 */
#include "Terminal/card/SecureChannelEstablishment.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <optional>
#include <string>

#include "Terminal/card/CardStatus.h"
#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/crypto/Hash.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSerialNumberLength = 8;   // SN.IFD and SN.ICC
constexpr size_t kKeyComponentLength = 32;  // K.IFD and K.ICC
constexpr size_t kGen1RandomLength = 8;
constexpr size_t kGen2RandomLength = 16;
constexpr size_t kGen1MacLength = 8;
// A second-generation answer may carry a full 16-byte CMAC or one cut to as few as 8 bytes; the
// real length follows from the size of the answer.
constexpr size_t kGen2MinMacLength = 8;
constexpr size_t kGen2MaxMacLength = 16;

void Append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

// RND.IFD, SN.IFD and K.IFD, drawn fresh for every opening. Random values,
// keys, the token and the shared secret of an opening are secret buffers, so
// none of them stays behind in freed memory.
struct TerminalValues {
    explicit TerminalValues(size_t randomLength)
        : rnd(CryptoHelper::GenerateRandom(static_cast<int>(randomLength))),
          sn(CryptoHelper::GenerateRandom(static_cast<int>(kSerialNumberLength))),
          k(CryptoHelper::GenerateRandom(static_cast<int>(kKeyComponentLength))) {}

    // RND.IFD || SN.IFD || RND.ICC || SN.ICC || K.IFD
    SecretBuffer PlainText(const Bytes& rndIcc, const Bytes& snIcc) const {
        // The whole size is reserved first, 64 bytes for the first generation and 80 for the
        // second, so that appending does not move the secrets and leave copies behind. Both totals
        // are whole cipher blocks, so no padding is added.
        SecretBuffer plain;
        plain.Edit().reserve(rnd.size() + sn.size() + rndIcc.size() + snIcc.size() + k.size());
        plain.Append(rnd);
        plain.Append(sn);
        plain.Append(rndIcc);
        plain.Append(snIcc);
        plain.Append(k);
        return plain;
    }

    SecretBuffer rnd;
    SecretBuffer sn;
    SecretBuffer k;
};

[[noreturn]] void FailAuthentication(const char* message) {
    throw TerminalException(ErrorCode::SecureChannelCorrupt, message, "");
}

// Raises the same SecureChannelCorrupt code as a failed MAC or echo; only the message differs.
[[noreturn]] void FailInvalidResponse() { FailAuthentication("Invalid authentication response."); }

// Does no bounds check: callers must have made sure that offset + count lies within data.
Bytes Slice(const Bytes& data, size_t offset, size_t count) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                 data.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// Takes the same time wherever the first difference lies, so timing does not tell how many leading
// bytes of a MAC were right.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t count) { return CRYPTO_memcmp(a, b, count) == 0; }

// The card answers through whatever handler it was given; a status word the
// card's send operation would refuse is refused here the same way.
ApduResponse Send(ICommandHandler& card, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, uint8_t le) {
    ApduResponse response = card.Execute(MakeApduCommand(0x00, ins, p1, p2, data, le));
    CheckStatus(response.StatusWord);
    return response;
}

Bytes SerialNumberOfCard(const Bytes& serialNumberFile) {
    if (serialNumberFile.size() < kSerialNumberLength)
        throw TerminalException(ErrorCode::InvalidResponse, "Serial number file too short.", "");
    // The serial number is the tail of the file: of 12 bytes, the first 4 are skipped.
    return Bytes(serialNumberFile.end() - kSerialNumberLength, serialNumberFile.end());
}

Bytes Challenge(ICommandHandler& card, size_t length) {
    Bytes challenge = Send(card, 0x84, 0x00, 0x00, {}, static_cast<uint8_t>(length)).Data;
    // The exact length matters, because the token layout and the later slices for the counter rely
    // on fixed offsets.
    if (challenge.size() != length) FailInvalidResponse();
    return challenge;
}

// The terminal's authentication data computed by the service; it has to fit
// one MUTUAL AUTHENTICATE and carry at least a cryptogram and its MAC.
Bytes TerminalCryptogramOfService(const MutualAuthenticationService& service, const SecretBuffer& plain,
                                  size_t minimumLength) {
    // The service works in place on a copy, so the caller's plain text stays as it was and the
    // buffer may grow by the MAC. The upper limit of 255 is what a one-byte length can express.
    SecretBuffer data(plain);
    service.MutualAuthenticate(data.Edit());
    if (data.size() < minimumLength || data.size() > 0xFF) FailInvalidResponse();
    return data.View();
}

// Shows that the answer was made for this opening and is not a replay, as the random value is new
// each time. The caller must have checked that the token reaches past both values.
void CheckEcho(const Bytes& token, size_t offset, const Bytes& rndIfd, const Bytes& snIfd) {
    if (!SameBytes(token.data() + offset, rndIfd.data(), rndIfd.size()) ||
        !SameBytes(token.data() + offset + rndIfd.size(), snIfd.data(), snIfd.size()))
        FailAuthentication("Wrong rndIfd or snIfd.");
}

// Hashes the secret followed by the four counter bytes and cuts the digest to length: 16 keeps
// half of the 32 bytes, 32 keeps them all. Different counters make the encryption and MAC keys
// differ.
SecretBuffer Gen2SessionKey(const SecretBuffer& secret, const char* counter, size_t length) {
    SHA256 hash;
    hash.Update(secret.View());
    hash.Update(StringToBytes(counter, Encoding::Hex));
    SecretBuffer key(hash.GetDigest());
    key.Resize(length);
    return key;
}

// Any size but 16 is taken as a 256-bit key, so the key lengths must have been checked before.
const char* CmacCipherName(const Bytes& key) { return key.size() == 16 ? "AES-128-CBC" : "AES-256-CBC"; }
int AesKeyBits(const Bytes& key) { return key.size() == 16 ? 128 : 256; }

}  // namespace

std::shared_ptr<ISecureChannel> EstablishEidSecureChannel(ICommandHandler& card, const Bytes& serialNumberFile,
                                                          uint8_t keyReference, const Bytes& encKey,
                                                          const Bytes& macKey,
                                                          const MutualAuthenticationService* service) {
    // With a service the key arguments are not used here, so their lengths are checked only
    // without one.
    if (!service && (encKey.size() != 16 || macKey.size() != 16))
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid key length.", "");
    const Bytes snIcc = SerialNumberOfCard(serialNumberFile);

    const TerminalValues ifd(kGen1RandomLength);
    const Bytes& rndIfd = ifd.rnd.View();

    Send(card, 0x22, 0xC1, 0xA4, {0x80, 0x01, 0x8C, 0x83, 0x01, keyReference}, 0x00);
    const Bytes rndIcc = Challenge(card, kGen1RandomLength);

    const SecretBuffer plain = ifd.PlainText(rndIcc, snIcc);

    Bytes commandData;
    if (service) {
        commandData = TerminalCryptogramOfService(*service, plain, plain.size() + kGen1MacLength);
    } else {
        SecretBuffer enciphered(plain);
        DesCipher(encKey, CipherMode::Cbc).Encrypt(enciphered.Edit());
        commandData = enciphered.View();
        Append(commandData, CryptoHelper::Mac(commandData, macKey));
    }

    // 0x48 is 72, the 64-byte cryptogram and its 8-byte MAC.
    const Bytes answer = Send(card, 0x82, 0x00, 0x00, commandData, 0x48).Data;
    // Also keeps the cut of the last 8 bytes below from reaching before the start of the answer.
    if (answer.size() < plain.size() + kGen1MacLength) FailInvalidResponse();
    Bytes cardCryptogram(answer.begin(), answer.end() - kGen1MacLength);

    SecretBuffer token;
    if (service) {
        service->VerifyMutualAuthenticate(cardCryptogram);
        token = std::move(cardCryptogram);
    } else {
        if (cardCryptogram.size() % 8 != 0) FailInvalidResponse();
        // The MAC is checked over the cryptogram before anything is deciphered, so altered data
        // never reaches the cipher.
        const Bytes expected = CryptoHelper::Mac(cardCryptogram, macKey);
        if (expected.size() != kGen1MacLength ||
            !SameBytes(expected.data(), answer.data() + cardCryptogram.size(), kGen1MacLength))
            FailAuthentication("Wrong MAC.");
        DesCipher(encKey, CipherMode::Cbc).Decrypt(cardCryptogram);
        token = std::move(cardCryptogram);
    }
    // RND.ICC || SN.ICC || RND.IFD || SN.IFD || K.ICC
    if (token.size() < 2 * kGen1RandomLength + 2 * kSerialNumberLength + kKeyComponentLength) FailInvalidResponse();
    // The terminal's values start at 8 + 8 = 16 and end at 32, where K.ICC begins.
    CheckEcho(token.View(), kGen1RandomLength + kSerialNumberLength, rndIfd, ifd.sn.View());

    const SecretBuffer kIcc(Slice(token.View(), 2 * kGen1RandomLength + 2 * kSerialNumberLength, kKeyComponentLength));
    // Each side supplies one half, so neither determines the session keys alone.
    const SecretBuffer secret(CryptoHelper::Xor(ifd.k.View(), kIcc.View()));
    SecretBuffer kEnc, kMac;
    CryptoHelper::DeriveSessionKeys(secret.View(), kEnc.Edit(), kMac.Edit());

    // The counter is the last 4 bytes of RND.ICC, then the last 4 of RND.IFD: the 8 bytes the
    // channel's constructor demands.
    Bytes ssc = Slice(rndIcc, 4, 4);
    Append(ssc, Slice(rndIfd, 4, 4));
    return std::make_shared<EidSecureChannel>(kEnc.View(), kMac.View(), ssc);
}

std::shared_ptr<ISecureChannel> EstablishEidGen2SecureChannel(ICommandHandler& card, const Bytes& serialNumberFile,
                                                              uint8_t keyReference, const Bytes& encKey,
                                                              const Bytes& macKey,
                                                              const MutualAuthenticationService* service) {
    auto validLength = [](const Bytes& key) { return key.size() == 16 || key.size() == 32; };
    // Checked even with a service, because the size of encKey also picks the algorithm byte sent
    // to the card, and both sizes set the lengths of the session keys. The two may differ.
    if (!validLength(encKey) || !validLength(macKey))
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid key length.", "");
    const Bytes snIcc = SerialNumberOfCard(serialNumberFile);

    const TerminalValues ifd(kGen2RandomLength);
    const Bytes& rndIfd = ifd.rnd.View();

    // The two templates differ only in the algorithm byte, 4C or 8C, and end in 83 01, which
    // announces the single key reference byte added next.
    Bytes mseData = StringToBytes(encKey.size() == 16 ? "8004FF40104C8301" : "8004FF40108C8301", Encoding::Hex);
    mseData.push_back(keyReference);
    Send(card, 0x22, 0xC1, 0xA4, mseData, 0x09);
    const Bytes rndIcc = Challenge(card, kGen2RandomLength);

    const SecretBuffer plain = ifd.PlainText(rndIcc, snIcc);
    const size_t plainLength = plain.size();

    Bytes commandData;
    if (service) {
        commandData = TerminalCryptogramOfService(*service, plain, plainLength + kGen2MinMacLength);
    } else {
        SecretBuffer enciphered(plain);
        AesCipher(encKey, CipherMode::Cbc, AesKeyBits(encKey)).Encrypt(enciphered.Edit());
        commandData = enciphered.View();
        Append(commandData, CryptoHelper::Cmac(commandData, macKey, CmacCipherName(macKey)));
    }

    Bytes answer;
    try {
        answer = Send(card, 0x82, 0x00, 0x00, commandData, static_cast<uint8_t>(commandData.size())).Data;
    } catch (const TerminalException& failure) {
        // A lost or reset card and an internal error pass unchanged, so the caller can tell them
        // from a card that rejected the authentication. Other failures become
        // SecureChannelCorrupt.
        const int code = failure.GetCode();
        if (code == static_cast<int>(ErrorCode::CardRemoved) || code == static_cast<int>(ErrorCode::CardReset) ||
            code == static_cast<int>(ErrorCode::InternalError))
            throw;
        // The card's refusal stays readable as its status word.
        if (const std::optional<uint16_t> refused = RefusedStatus(failure))
            throw TerminalException(ErrorCode::SecureChannelCorrupt, "No implementation.", "", *refused);
        FailAuthentication("No implementation.");
    }
    // Keeps the subtraction that yields the MAC length from wrapping below zero.
    if (answer.size() < plainLength) FailInvalidResponse();

    SecretBuffer token;
    if (service) {
        // The service gets the whole answer with its MAC, and what it leaves in the buffer is
        // taken as the token, hence the size check that follows.
        Bytes whole = answer;
        service->VerifyMutualAuthenticate(whole);
        token = std::move(whole);
    } else {
        const size_t macLength = answer.size() - plainLength;
        if (macLength < kGen2MinMacLength || macLength > kGen2MaxMacLength) FailAuthentication("Wrong MAC.");
        Bytes cardCryptogram = Slice(answer, 0, plainLength);
        const Bytes expected = CryptoHelper::Cmac(cardCryptogram, macKey, CmacCipherName(macKey));
        // The leading bytes of the computed CMAC are compared, as many as the card sent; the size
        // test stops the comparison from reading past them.
        if (expected.size() < macLength || !SameBytes(expected.data(), answer.data() + plainLength, macLength))
            FailAuthentication("Wrong MAC.");
        AesCipher(encKey, CipherMode::Cbc, AesKeyBits(encKey)).Decrypt(cardCryptogram);
        token = std::move(cardCryptogram);
    }
    // RND.ICC || SN.ICC || RND.IFD || SN.IFD || K.ICC
    if (token.size() < plainLength) FailInvalidResponse();
    // Here the echo starts at 16 + 8 = 24 and ends at 48, leaving the last 32 of 80 bytes for
    // K.ICC.
    CheckEcho(token.View(), kGen2RandomLength + kSerialNumberLength, rndIfd, ifd.sn.View());

    const SecretBuffer kIcc(Slice(token.View(), token.size() - kKeyComponentLength, kKeyComponentLength));
    const SecretBuffer secret(CryptoHelper::Xor(kIcc.View(), ifd.k.View()));
    const SecretBuffer kEnc = Gen2SessionKey(secret, "00000001", encKey.size());
    const SecretBuffer kMac = Gen2SessionKey(secret, "00000002", macKey.size());

    // The last 8 bytes of each random number, the card's first, make the 16-byte counter.
    Bytes ssc = Slice(rndIcc, 8, 8);
    Append(ssc, Slice(rndIfd, 8, 8));
    return std::make_shared<EidGen2SecureChannel>(kEnc.View(), kMac.View(), ssc);
}

}  // namespace Zor::Middleware::Terminal
