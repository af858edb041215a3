#include "Terminal/card/EidGen2SecureChannel.h"

#include "Terminal/card/SecureMessagingSupport.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

namespace Zor::Middleware::Terminal {

namespace {

using Bytes = std::vector<uint8_t>;

bool IsSuccess(uint16_t statusWord) {
    return statusWord == 0x9000 || statusWord == 0x6282 || (statusWord >> 8) == 0x61;
}

// Walks the response objects; every length is checked against the bytes left
// before anything is read.
class ResponseReader {
public:
    explicit ResponseReader(const Bytes& data) : data_(data) {}

    bool AtTag(uint8_t tag) const { return pos_ < data_.size() && data_[pos_] == tag; }

    size_t Position() const { return pos_; }

    // The object at the current position, as an item of the response: where
    // its value lies. With long lengths, 81 and 82 are BER's long forms, read
    // by the bounded reader; any other byte, and every length without them,
    // is the length itself.
    TlvItem TakeObject(bool longLengths) {
        Need(2);
        size_t fieldSize = 1;
        size_t length = data_[pos_ + 1];
        if (longLengths && (length == 0x81 || length == 0x82) &&
            !ReadTlvLength(data_.data() + pos_ + 1, data_.size() - pos_ - 1, length, fieldSize))
            RunsPast();
        Need(1 + fieldSize + length);
        const TlvItem item{1, pos_ + 1 + fieldSize, length};
        pos_ = item.End();
        return item;
    }

private:
    [[noreturn]] static void RunsPast() { FailChannel("Unwrap error. Data object runs past the response."); }

    void Need(size_t count) const {
        if (count > data_.size() - pos_) RunsPast();
    }

    const Bytes& data_;
    size_t pos_ = 0;
};

}  // namespace

namespace {

const std::vector<uint8_t>& RequireKey(const std::vector<uint8_t>& key, const char* message) {
    if (key.size() != 16 && key.size() != 32) FailSessionValue(message);
    return key;
}

int KeyBitsOf(const std::vector<uint8_t>& key) { return key.size() == 16 ? 128 : 256; }

}  // namespace

EidGen2SecureChannel::EidGen2SecureChannel(const std::vector<uint8_t>& kEnc, const std::vector<uint8_t>& kMac,
                                           const std::vector<uint8_t>& ssc)
    : kEnc(RequireKey(kEnc, "KEnc must be 16 or 32 bytes long.")),
      kMac(RequireKey(kMac, "KMac must be 16 or 32 bytes long.")),
      ssc(ssc),
      ivCipher(kEnc, CipherMode::Ecb, KeyBitsOf(kEnc)),
      dataCipher(kEnc, CipherMode::Cbc, KeyBitsOf(kEnc)),
      macKey(kMac, kMac.size() == 16 ? "AES-128-CBC" : "AES-256-CBC") {
    if (this->ssc.size() != 16) FailSessionValue("SSC must be 16 bytes long.");
}

void EidGen2SecureChannel::SetSsc(const std::vector<uint8_t>& value) {
    if (value.size() != 16) FailSessionValue("SSC must be 16 bytes long.");
    ssc = value;
}

std::vector<uint8_t> EidGen2SecureChannel::CurrentIv() {
    Bytes iv = ssc;
    ivCipher.Encrypt(iv);
    return iv;
}

std::vector<uint8_t> EidGen2SecureChannel::ComputeMac(std::vector<uint8_t> input) const {
    CryptoHelper::Pad(input, PaddingType::Iso, 16);
    Bytes mac = macKey.Compute(input);
    mac.resize(8);
    return mac;
}

ApduCommand EidGen2SecureChannel::Wrap(const ApduCommand& command) {
    if (command.Data.size() > MaxDataLength) FailChannel("Data to long for wrapping.");
    IncrementCounter(ssc);

    ApduCommand wrapped = ProtectedHeader(command, true);

    Bytes dataObject;
    if (!command.Data.empty()) {
        // Room for the padding and the indicator, so the plain bytes are
        // enciphered where they were copied and leave no copy behind.
        Bytes cryptogram;
        cryptogram.reserve(command.Data.size() + 17);
        cryptogram.assign(command.Data.begin(), command.Data.end());
        CryptoHelper::Pad(cryptogram, PaddingType::Iso, 16);
        dataCipher.SetIv(CurrentIv());
        dataCipher.Encrypt(cryptogram);
        dataObject = CryptogramObject(command.INS, std::move(cryptogram));
    }
    const Bytes expectedLength = {0x97, 0x01, command.Le};

    Bytes macInput = ssc;
    Bytes header = {wrapped.CLA, wrapped.INS, wrapped.P1, wrapped.P2};
    CryptoHelper::Pad(header, PaddingType::Iso, 16);
    macInput.insert(macInput.end(), header.begin(), header.end());
    macInput.insert(macInput.end(), dataObject.begin(), dataObject.end());
    macInput.insert(macInput.end(), expectedLength.begin(), expectedLength.end());
    const Bytes mac = ComputeMac(std::move(macInput));

    Bytes body = dataObject;
    body.insert(body.end(), expectedLength.begin(), expectedLength.end());
    body.push_back(0x8E);
    body.push_back(0x08);
    body.insert(body.end(), mac.begin(), mac.end());

    // The channel writes Lc and Le itself; at most 241 bytes, so one Lc byte.
    wrapped.Data.reserve(body.size() + 2);
    wrapped.Data.push_back(static_cast<uint8_t>(body.size()));
    wrapped.Data.insert(wrapped.Data.end(), body.begin(), body.end());
    wrapped.Data.push_back(0x00);
    return wrapped;
}

ApduResponse EidGen2SecureChannel::Unwrap(const ApduResponse& response) {
    if (response.Data.empty()) {
        // Passed on so that the card's own error status reaches the caller; a
        // success is expected to come protected from a real card.
        if (IsSuccess(response.StatusWord)) {
            LogManager::Instance().GetLogger("Terminal")->Log(
                Severity::Warning, "Unprotected response " + UInt16ToString(response.StatusWord, Encoding::Hex) +
                                       " passed on under secure messaging.");
        }
        return response;
    }

    // The objects stand in a fixed order from the front: 85 or 87, 99, 8E.
    // Everything before the MAC object is what the MAC covers.
    const Bytes& data = response.Data;
    ResponseReader reader(data);
    bool hasCryptogram = false;
    TlvItem cryptogramObject;
    if (reader.AtTag(0x85) || reader.AtTag(0x87)) {
        const bool indicator = reader.AtTag(0x87);
        cryptogramObject = reader.TakeObject(true);
        // 87 carries the padding-content indicator in front of the cryptogram.
        if (indicator && cryptogramObject.valueLength > 0) {
            ++cryptogramObject.valueStart;
            --cryptogramObject.valueLength;
        }
        hasCryptogram = true;
    }
    if (reader.AtTag(0x99)) reader.TakeObject(false);
    if (!reader.AtTag(0x8E)) FailChannel("Unwrap error. D08E is mandatory.");
    const size_t authenticated = reader.Position();
    const TlvItem macObject = reader.TakeObject(false);
    const auto at = [&data](size_t offset) { return data.begin() + static_cast<std::ptrdiff_t>(offset); };
    const Bytes received(at(macObject.valueStart), at(macObject.End()));

    IncrementCounter(ssc);
    Bytes macInput;
    macInput.reserve(ssc.size() + authenticated + 16);
    macInput.assign(ssc.begin(), ssc.end());
    macInput.insert(macInput.end(), data.begin(), at(authenticated));
    if (!MacMatches(received, ComputeMac(std::move(macInput)))) {
        FailChannel("Unwrap error. Wrong MAC in the APDU response.");
    }

    ApduResponse plain;
    plain.StatusWord = response.StatusWord;
    if (!hasCryptogram) return plain;

    Bytes cryptogram(at(cryptogramObject.valueStart), at(cryptogramObject.End()));
    if (cryptogram.size() % 16 != 0) FailChannel("Cryptogram is not a whole number of blocks.");
    dataCipher.SetIv(CurrentIv());
    dataCipher.Decrypt(cryptogram);

    // The padding marker is looked for in the last block only.
    if (cryptogram.size() >= 16) {
        for (size_t i = cryptogram.size(); i-- > cryptogram.size() - 16;) {
            if (cryptogram[i] == 0x80) {
                if (i > 0) plain.Data.assign(cryptogram.begin(), cryptogram.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    return plain;
}

}  // namespace Zor::Middleware::Terminal
