#include "Terminal/winscard/Card.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal::WinSCard {

namespace {

// Fetched while the program starts, so that the logging configuration is
// read, and its watch started, before main runs rather than at the first
// log line.
[[maybe_unused]] const std::shared_ptr<Logger> winScardLoggerAtStartup = LogManager::Instance().GetLogger("WinSCard");

// Windows results for an invalid handle, a drive without media and a reset
// card; mapped although PC/SC Lite does not return them.
constexpr LONG kWindowsInvalidHandle = 6;
constexpr LONG kWindowsNoMedia = 1112;
constexpr LONG kWindowsReset = 64;

constexpr DWORD kReaderNameBuffer = 200;
constexpr DWORD kAtrBuffer = MAX_ATR_SIZE;
constexpr DWORD kResponseBuffer = 258;  // 256 data bytes and the status word
constexpr size_t kMaxShortData = 255;
constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kRetryPause(100);

}  // namespace

Card::Card(SCARDCONTEXT context, const std::string& readerName, std::shared_ptr<PcscApi> pcsc)
    : context_(context),
      readerName_(readerName),
      ownsHandle_(true),
      pcsc_(std::move(pcsc)),
      logger_(LogManager::Instance().GetLogger("WinSCard")) {
    Connect(SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1);
}

Card::Card(SCARDCONTEXT context, SCARDHANDLE handle, std::shared_ptr<PcscApi> pcsc)
    : context_(context),
      handle_(handle),
      protocol_(SCARD_PROTOCOL_T1),
      ownsHandle_(false),
      pcsc_(std::move(pcsc)),
      logger_(LogManager::Instance().GetLogger("WinSCard")) {
    Connect(SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1);
}

Card::~Card() {
    if (ownsHandle_ && handle_ != 0) pcsc_->Disconnect(handle_, SCARD_LEAVE_CARD);
}

uint32_t Card::GetMaxDataLength() { return 0xFFFFFFFF; }

std::string Card::GetAtr() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return atr_;
}

std::string Card::GetReaderName() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return readerName_;
}

DWORD Card::GetProtocol() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return protocol_;
}

void Card::CheckError(LONG result) {
    switch (result) {
        case SCARD_S_SUCCESS:
            return;
        case kWindowsInvalidHandle:
        case kWindowsNoMedia:
        case SCARD_W_UNRESPONSIVE_CARD:
        case SCARD_W_REMOVED_CARD:
        case SCARD_E_NO_SMARTCARD:
        case SCARD_E_READER_UNAVAILABLE:
        case SCARD_E_COMM_DATA_LOST:
            logger_->Log(Severity::Error, "Card has been removed.");
            DropHandle();
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
        case SCARD_W_RESET_CARD: {
            logger_->Log(Severity::Warning, "Card has been reset. Reconnecting to card.");
            DWORD active = 0;
            pcsc_->Reconnect(handle_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &active);
            throw TerminalException(ErrorCode::CardReset, "Card connection has been reset.", "");
        }
        default: {
            const std::string text = "Unable to perform action on card. Error " + std::to_string(result) + ".";
            logger_->Log(Severity::Error, text);
            throw TerminalException(ErrorCode::InternalError, text, "");
        }
    }
}

LONG Card::ReadStatus(SCARDHANDLE handle, char* names, DWORD* nameLength, DWORD* protocol, uint8_t* atr,
                      DWORD* atrLength) {
    *nameLength = kReaderNameBuffer;
    *atrLength = kAtrBuffer;
    *protocol = 0;
    return pcsc_->Status(handle, names, nameLength, nullptr, protocol, atr, atrLength);
}

void Card::Connect(DWORD shareMode, DWORD preferredProtocols) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    SCARDHANDLE created = 0;
    // The connection's protocol is the one its connect (or reconnect) made
    // active. SCardStatus is no witness of it: PC/SC Lite answers it from its
    // copy of the reader's state, and while another client resets the card
    // that copy holds no protocol although the call succeeds; taken from
    // there, the connection would refuse every command as of an unknown
    // protocol, and the reset would never be noticed. Only for a connection
    // taken over, whose connect was its owner's, is the status all there is.
    DWORD active = 0;
    bool negotiated = false;
    if (handle_ == 0) {
        CheckError(pcsc_->Connect(context_, readerName_.c_str(), shareMode, preferredProtocols, &created, &active));
        handle_ = created;
        negotiated = true;
    }
    try {
        char names[kReaderNameBuffer] = {};
        uint8_t atr[kAtrBuffer] = {};
        DWORD nameLength = 0;
        DWORD atrLength = 0;
        DWORD protocol = 0;
        LONG result = ReadStatus(handle_, names, &nameLength, &protocol, atr, &atrLength);
        if (result == SCARD_W_RESET_CARD) {
            logger_->Log(Severity::Warning, "Reconnecting to card.");
            CheckError(pcsc_->Reconnect(handle_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &active));
            negotiated = true;
            result = ReadStatus(handle_, names, &nameLength, &protocol, atr, &atrLength);
        }
        CheckError(result);
        if (atrLength == 0) {
            logger_->Log(Severity::Warning, "Invalid ATR detected.");
            CheckError(pcsc_->Reconnect(handle_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &active));
            negotiated = true;
            CheckError(ReadStatus(handle_, names, &nameLength, &protocol, atr, &atrLength));
        }
        if (readerName_.empty()) readerName_.assign(names, strnlen(names, std::min(nameLength, kReaderNameBuffer)));
        protocol_ = negotiated ? active : protocol;
        atr_ = BytesToString(std::vector<uint8_t>(atr, atr + std::min(atrLength, kAtrBuffer)), Encoding::Hex);
    } catch (...) {
        // A connection made by this call must not outlive its failure.
        if (created != 0) {
            pcsc_->Disconnect(created, SCARD_LEAVE_CARD);
            handle_ = 0;
        }
        throw;
    }
    if (logger_->IsEnabledFor(Severity::Debug)) {
        logger_->Log(Severity::Debug, "Connected to '" + atr_ + "'. Protocol: " +
                                          (protocol_ == SCARD_PROTOCOL_T0 ? "T0" : "T1"));
    }
}

void Card::DropHandle() {
    // The card is gone, but PC/SC Lite keeps the handle, counted against this
    // program's limit of open handles (200 by default), until it is
    // disconnected: one left behind per card taken out, and after a day of
    // cards no card could be connected any more. The handle's answer does
    // not matter; a connection taken over stays its owner's to end.
    const SCARDHANDLE gone = handle_;
    handle_ = 0;
    if (ownsHandle_ && gone != 0) pcsc_->Disconnect(gone, SCARD_LEAVE_CARD);
}

void Card::Disconnect(DWORD disposition) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle_ == 0) return;
    CheckError(pcsc_->Disconnect(handle_, disposition));
    protocol_ = 0;
    handle_ = 0;
}

void Card::Reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Disconnect(SCARD_RESET_CARD);
    resetPending_ = false;  // whoever resets knows the card's session is gone
    Connect(SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1);
}

void Card::ThrowIfResetPending() {
    if (!resetPending_) return;
    resetPending_ = false;
    logger_->Log(Severity::Warning, "Card has been reset.");
    throw TerminalException(ErrorCode::CardReset, "Card connection has been reset.", "");
}

void Card::BeginTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle_ == 0) CheckError(SCARD_E_NO_SMARTCARD);
    ThrowIfResetPending();
    for (int attempt = 1;; ++attempt) {
        const LONG result = pcsc_->BeginTransaction(handle_);
        if (result == SCARD_S_SUCCESS) return;
        if (result == SCARD_E_READER_UNAVAILABLE && attempt < kAttempts) {
            pcsc_->Sleep(kRetryPause);
            continue;
        }
        CheckError(result);
    }
}

void Card::EndTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle_ != 0) pcsc_->EndTransaction(handle_, SCARD_LEAVE_CARD);
}

bool Card::IsCardPresent() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle_ == 0) return false;
    for (int attempt = 1;; ++attempt) {
        DWORD state = 0;
        const LONG result = pcsc_->Status(handle_, nullptr, nullptr, &state, nullptr, nullptr, nullptr);
        switch (result) {
            case SCARD_S_SUCCESS:
                return (state & SCARD_PRESENT) != 0;
            case SCARD_E_READER_UNAVAILABLE:
                if (attempt < kAttempts) {
                    pcsc_->Sleep(kRetryPause);
                    continue;
                }
                [[fallthrough]];
            // The card, its reader or the service is gone for good: the handle is dead.
            case kWindowsInvalidHandle:
            case SCARD_W_REMOVED_CARD:
            case SCARD_E_INVALID_HANDLE:
            case SCARD_E_NO_SERVICE:
            case SCARD_E_NO_SMARTCARD:
                DropHandle();
                return false;
            case kWindowsReset:
            case SCARD_W_RESET_CARD: {
                // Usually seen by the presence poll on the refresh thread: the card
                // is there again, and the reset is reported to the next operation.
                DWORD active = 0;
                pcsc_->Reconnect(handle_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &active);
                resetPending_ = true;
                return true;
            }
            case SCARD_E_NO_READERS_AVAILABLE:
                return false;
            default:
                logger_->Log(Severity::Warning, "Unable to refresh card status. Error " + std::to_string(result) + ".");
                return true;
        }
    }
}

ApduResponse Card::Execute(const ApduCommand& command) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle_ == 0) CheckError(SCARD_E_NO_SMARTCARD);
    ThrowIfResetPending();
    const SCARD_IO_REQUEST* pci = nullptr;
    if (protocol_ == SCARD_PROTOCOL_T0) {
        pci = SCARD_PCI_T0;
    } else if (protocol_ == SCARD_PROTOCOL_T1) {
        pci = SCARD_PCI_T1;
    } else {
        throw TerminalException(ErrorCode::InternalError, "Protocol not supported.", "");
    }
    // Lc is one byte: longer data would go out with a wrong length. Splitting
    // long data is the business of the layers above.
    if (!command.Raw && command.Data.size() > kMaxShortData) {
        throw TerminalException(ErrorCode::InvalidArgument, "Command data too long.",
                                std::to_string(command.Data.size()));
    }

    // The bytes of a command that carries a PIN or key are wiped once sent,
    // whatever the answer; reserved up front, so they never move.
    SecretBuffer secretSend;
    std::vector<uint8_t> plainSend;
    std::vector<uint8_t>& send = command.CarriesSecret ? secretSend.Edit() : plainSend;
    send.reserve(command.Data.size() + 6);
    for (const uint8_t byte : {command.CLA, command.INS, command.P1, command.P2}) send.push_back(byte);
    if (!command.Data.empty() && !command.Raw) send.push_back(static_cast<uint8_t>(command.Data.size()));
    send.insert(send.end(), command.Data.begin(), command.Data.end());
    if (!command.Raw) send.push_back(command.Le);

    const auto start = std::chrono::steady_clock::now();
    logger_->Log(Severity::Debug, "Sending APDU...");
    uint8_t receive[kResponseBuffer];
    DWORD received = kResponseBuffer;
    CheckError(pcsc_->Transmit(handle_, pci, send.data(), static_cast<DWORD>(send.size()), nullptr, receive,
                               &received));
    // A card that dies mid-command can leave PC/SC reporting success with no
    // status word at all.
    if (received < 2 || received > kResponseBuffer) {
        logger_->Log(Severity::Error, "Response without status word.");
        throw TerminalException(ErrorCode::InternalError, "Execute - Internal error.", "");
    }
    ApduResponse response;
    response.StatusWord = static_cast<uint16_t>(receive[received - 2] << 8 | receive[received - 1]);
    response.Data.assign(receive, receive + received - 2);

    if (logger_->IsEnabledFor(Severity::Debug)) {
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        char text[64];
        std::snprintf(text, sizeof text, "%f", elapsed);
        logger_->Log(Severity::Debug, std::string("APDU Received (") + text + " ms).");
    }
    return response;
}

}  // namespace Zor::Middleware::Terminal::WinSCard
