#include "Terminal/card/EidGen2SecureChannel.h"

#include "Terminal/card/SecureMessagingSupport.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"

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

    // The whole object at the current position (tag, length bytes, value);
    // valueStart is set to where its value begins inside the returned bytes.
    Bytes TakeObject(bool longLengths, size_t& valueStart) {
        Need(2);
        size_t fieldSize = 1;
        size_t length = data_[pos_ + 1];
        if (longLengths && length == 0x81) {
            Need(3);
            fieldSize = 2;
            length = data_[pos_ + 2];
        } else if (longLengths && length == 0x82) {
            Need(4);
            fieldSize = 3;
            length = size_t(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
        }
        const size_t total = 1 + fieldSize + length;
        Need(total);
        const auto first = data_.begin() + static_cast<std::ptrdiff_t>(pos_);
        Bytes object(first, first + static_cast<std::ptrdiff_t>(total));
        pos_ += total;
        valueStart = 1 + fieldSize;
        return object;
    }

private:
    void Need(size_t count) const {
        if (count > data_.size() - pos_) FailChannel("Unwrap error. Data object runs past the response.");
    }

    const Bytes& data_;
    size_t pos_ = 0;
};

}  // namespace

EidGen2SecureChannel::EidGen2SecureChannel(const std::vector<uint8_t>& kEnc, const std::vector<uint8_t>& kMac,
                                           const std::vector<uint8_t>& ssc)
    : kEnc(kEnc), kMac(kMac), ssc(ssc) {
    if (this->kEnc.size() != 16 && this->kEnc.size() != 32) FailSessionValue("KEnc must be 16 or 32 bytes long.");
    if (this->kMac.size() != 16 && this->kMac.size() != 32) FailSessionValue("KMac must be 16 or 32 bytes long.");
    if (this->ssc.size() != 16) FailSessionValue("SSC must be 16 bytes long.");
}

void EidGen2SecureChannel::SetSsc(const std::vector<uint8_t>& value) {
    if (value.size() != 16) FailSessionValue("SSC must be 16 bytes long.");
    ssc = value;
}

int EidGen2SecureChannel::KeyBits() const { return kEnc.size() == 16 ? 128 : 256; }

std::vector<uint8_t> EidGen2SecureChannel::CurrentIv() const {
    Bytes iv = ssc;
    AesCipher cipher(kEnc.View(), CipherMode::Cbc, KeyBits());
    cipher.Encrypt(iv);
    return iv;
}

std::vector<uint8_t> EidGen2SecureChannel::ComputeMac(std::vector<uint8_t> input) const {
    CryptoHelper::Pad(input, PaddingType::Iso, 16);
    Bytes mac = CryptoHelper::Cmac(input, kMac.View(), kMac.size() == 16 ? "AES-128-CBC" : "AES-256-CBC");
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
        AesCipher cipher(kEnc.View(), CipherMode::Cbc, KeyBits());
        cipher.SetIv(CurrentIv());
        cipher.Encrypt(cryptogram);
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

    ResponseReader reader(response.Data);
    Bytes authenticated;
    Bytes cryptogram;
    bool hasCryptogram = false;
    if (reader.AtTag(0x85) || reader.AtTag(0x87)) {
        size_t valueStart = 0;
        const Bytes object = reader.TakeObject(true, valueStart);
        // 87 carries the padding-content indicator in front of the cryptogram.
        if (object[0] == 0x87 && valueStart < object.size()) ++valueStart;
        cryptogram.assign(object.begin() + static_cast<std::ptrdiff_t>(valueStart), object.end());
        authenticated = object;
        hasCryptogram = true;
    }
    if (reader.AtTag(0x99)) {
        size_t valueStart = 0;
        const Bytes object = reader.TakeObject(false, valueStart);
        authenticated.insert(authenticated.end(), object.begin(), object.end());
    }
    if (!reader.AtTag(0x8E)) FailChannel("Unwrap error. D08E is mandatory.");
    size_t macStart = 0;
    const Bytes macObject = reader.TakeObject(false, macStart);
    const Bytes received(macObject.begin() + static_cast<std::ptrdiff_t>(macStart), macObject.end());

    IncrementCounter(ssc);
    Bytes macInput = ssc;
    macInput.insert(macInput.end(), authenticated.begin(), authenticated.end());
    if (!MacMatches(received, ComputeMac(std::move(macInput)))) {
        FailChannel("Unwrap error. Wrong MAC in the APDU response.");
    }

    ApduResponse plain;
    plain.StatusWord = response.StatusWord;
    if (!hasCryptogram) return plain;

    if (cryptogram.size() % 16 != 0) FailChannel("Cryptogram is not a whole number of blocks.");
    AesCipher cipher(kEnc.View(), CipherMode::Cbc, KeyBits());
    cipher.SetIv(CurrentIv());
    cipher.Decrypt(cryptogram);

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
