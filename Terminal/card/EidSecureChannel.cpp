#include "Terminal/card/EidSecureChannel.h"

#include <array>

#include "Terminal/card/SecureMessagingSupport.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

namespace Zor::Middleware::Terminal {

namespace {

using Bytes = std::vector<uint8_t>;

// The first object of each of the four tags a response carries at its top
// level; an absent one has no value.
class TopLevelObjects {
public:
    explicit TopLevelObjects(const Bytes& data) {
        size_t pos = 0;
        size_t found = 0;
        while (pos < data.size() && found < kTags.size()) {
            TlvItem item;
            if (!ReadTlvItem(data.data(), pos, data.size(), item)) break;
            if (item.tagSize == 1) {
                for (size_t i = 0; i < kTags.size(); ++i) {
                    if (data[pos] == kTags[i] && !seen_[i]) {
                        seen_[i] = true;
                        items_[i] = item;
                        ++found;
                    }
                }
            }
            pos = item.End();
        }
    }

    const TlvItem& Get(uint8_t tag) const {
        for (size_t i = 0; i < kTags.size(); ++i) {
            if (kTags[i] == tag) return items_[i];
        }
        return none_;
    }

private:
    static constexpr std::array<uint8_t, 4> kTags = {0x85, 0x87, 0x8E, 0x99};
    std::array<TlvItem, 4> items_{};
    std::array<bool, 4> seen_{};
    TlvItem none_{};
};

const Bytes kZeroIv(8, 0x00);

const Bytes& RequireSessionKey(const Bytes& key, const char* message) {
    if (key.size() != 16) FailSessionValue(message);
    return key;
}

}  // namespace

EidSecureChannel::EidSecureChannel(const std::vector<uint8_t>& kEnc, const std::vector<uint8_t>& kMac,
                                   const std::vector<uint8_t>& ssc)
    : macTag(0x8E),
      statusTag(0x99),
      kEnc(RequireSessionKey(kEnc, "KEnc must be 16 bytes long.")),
      kMac(RequireSessionKey(kMac, "KMac must be 16 bytes long.")),
      ssc(ssc),
      cipher(kEnc, CipherMode::Cbc),
      macKey(kMac) {
    if (this->ssc.size() != 8) FailSessionValue("SSC must be 8 bytes long.");
}

void EidSecureChannel::SetSsc(const std::vector<uint8_t>& value) {
    if (value.size() != 8) FailSessionValue("SSC must be 8 bytes long.");
    ssc = value;
}

ApduCommand EidSecureChannel::Wrap(const ApduCommand& command) {
    if (command.Data.size() > MaxDataLength) FailChannel("Data to long for wrapping.");

    ApduCommand wrapped = ProtectedHeader(command, false);

    Bytes dataObject;
    if (!command.Data.empty()) {
        // Room for the padding and the indicator, so the plain bytes are
        // enciphered where they were copied and leave no copy behind.
        Bytes cryptogram;
        cryptogram.reserve(command.Data.size() + 9);
        cryptogram.assign(command.Data.begin(), command.Data.end());
        CryptoHelper::Pad(cryptogram, PaddingType::Iso, 8);
        cipher.SetIv(kZeroIv);
        cipher.Encrypt(cryptogram);
        dataObject = CryptogramObject(command.INS, std::move(cryptogram));
    }
    const Bytes expectedLength = {0x97, 0x01, command.Le};

    IncrementCounter(ssc);
    Bytes macInput = {wrapped.CLA, wrapped.INS, wrapped.P1, wrapped.P2};
    CryptoHelper::Pad(macInput, PaddingType::Iso, 8);
    macInput.insert(macInput.end(), dataObject.begin(), dataObject.end());
    macInput.insert(macInput.end(), expectedLength.begin(), expectedLength.end());
    const Bytes mac = macKey.Compute(macInput, ssc);

    wrapped.Data = dataObject;
    wrapped.Data.insert(wrapped.Data.end(), expectedLength.begin(), expectedLength.end());
    wrapped.Data.push_back(macTag);
    wrapped.Data.push_back(0x08);
    wrapped.Data.insert(wrapped.Data.end(), mac.begin(), mac.end());
    return wrapped;
}

ApduResponse EidSecureChannel::Unwrap(const ApduResponse& response) {
    const Bytes& data = response.Data;
    if (data.empty()) FailChannel("Response data is empty!");

    // The first top-level object of each tag, as a lookup by tag finds it:
    // one walk with the bounded reader, which stops at an object that runs
    // past the data, so nothing below reads outside the response.
    const TopLevelObjects objects(data);
    const TlvItem& d85 = objects.Get(0x85);
    const TlvItem& d87 = objects.Get(0x87);
    if (d85.valueLength != 0 && d87.valueLength != 0) FailChannel("Response contains two data fields.");
    if (objects.Get(macTag).valueLength != 8) FailChannel("Response doesn't contains MAC.");
    if (objects.Get(statusTag).valueLength != 2) FailChannel("Response status word length different from 2 bytes.");

    if (data.size() < 14) FailChannel("Response doesn't contains MAC.");  // both objects were found, so never

    IncrementCounter(ssc);
    // The MAC object is expected last: 8E 08 and its eight bytes.
    Bytes macInput;
    macInput.reserve(data.size());  // room for the MAC's padding
    macInput.assign(data.begin(), data.end() - 10);
    const Bytes received(data.end() - 8, data.end());
    const Bytes mac = macKey.Compute(macInput, ssc);
    if (!MacMatches(received, mac)) FailChannel("MAC comparison failed.");

    ApduResponse plain;
    plain.StatusWord = response.StatusWord;
    if (d85.valueLength == 0 && d87.valueLength == 0) return plain;

    // 87 carries the padding-content indicator in front of the cryptogram.
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(d85.valueLength != 0 ? d85.valueStart
                                                                                        : d87.valueStart + 1);
    const auto last = data.begin() + static_cast<std::ptrdiff_t>(d85.valueLength != 0 ? d85.End() : d87.End());
    Bytes cryptogram(first, last);
    if (cryptogram.size() % 8 != 0) FailChannel("Cryptogram is not a whole number of blocks.");
    cipher.SetIv(kZeroIv);
    cipher.Decrypt(cryptogram);
    if (cryptogram.empty()) FailChannel("Invalid response value in unwrap.");

    for (size_t i = cryptogram.size(); i-- > 1;) {
        if (cryptogram[i] == 0x80) {
            plain.Data.assign(cryptogram.begin(), cryptogram.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    return plain;
}

}  // namespace Zor::Middleware::Terminal
