#include "Terminal/card/EidSecureChannel.h"

#include "Terminal/card/SecureMessagingSupport.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

namespace Zor::Middleware::Terminal {

namespace {
using Bytes = std::vector<uint8_t>;
}  // namespace

EidSecureChannel::EidSecureChannel(const std::vector<uint8_t>& kEnc, const std::vector<uint8_t>& kMac,
                                   const std::vector<uint8_t>& ssc)
    : macTag(0x8E), statusTag(0x99), kEnc(kEnc), kMac(kMac), ssc(ssc) {
    if (this->kEnc.size() != 16) FailSessionValue("KEnc must be 16 bytes long.");
    if (this->kMac.size() != 16) FailSessionValue("KMac must be 16 bytes long.");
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
        DesCipher cipher(kEnc.View(), CipherMode::Cbc);
        cipher.Encrypt(cryptogram);
        dataObject = CryptogramObject(command.INS, std::move(cryptogram));
    }
    const Bytes expectedLength = {0x97, 0x01, command.Le};

    IncrementCounter(ssc);
    Bytes macInput = {wrapped.CLA, wrapped.INS, wrapped.P1, wrapped.P2};
    CryptoHelper::Pad(macInput, PaddingType::Iso, 8);
    macInput.insert(macInput.end(), dataObject.begin(), dataObject.end());
    macInput.insert(macInput.end(), expectedLength.begin(), expectedLength.end());
    const Bytes mac = CryptoHelper::RetailMac(macInput, kMac.View(), ssc);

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

    // The reader stops at an object that runs past the data, so nothing below
    // reads outside the response.
    const TlvBuilder objects(data);
    const Bytes d85 = objects.FindTlvValue("85");
    const Bytes d87 = objects.FindTlvValue("87");
    const size_t macLength = objects.FindTlvValue("8E").size();
    const size_t statusLength = objects.FindTlvValue("99").size();
    if (!d85.empty() && !d87.empty()) FailChannel("Response contains two data fields.");
    if (macLength != 8) FailChannel("Response doesn't contains MAC.");
    if (statusLength != 2) FailChannel("Response status word length different from 2 bytes.");

    if (data.size() < 14) FailChannel("Response doesn't contains MAC.");  // both objects were found, so never

    IncrementCounter(ssc);
    // The MAC object is expected last: 8E 08 and its eight bytes.
    Bytes macInput(data.begin(), data.end() - 10);
    const Bytes received(data.end() - 8, data.end());
    const Bytes mac = CryptoHelper::RetailMac(macInput, kMac.View(), ssc);
    if (!MacMatches(received, mac)) FailChannel("MAC comparison failed.");

    ApduResponse plain;
    plain.StatusWord = response.StatusWord;
    if (d85.empty() && d87.empty()) return plain;

    Bytes cryptogram = d85.empty() ? Bytes(d87.begin() + 1, d87.end()) : d85;
    if (cryptogram.size() % 8 != 0) FailChannel("Cryptogram is not a whole number of blocks.");
    DesCipher cipher(kEnc.View(), CipherMode::Cbc);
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
