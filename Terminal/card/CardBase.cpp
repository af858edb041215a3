#include "Terminal/card/CardBase.h"

#include <utility>

#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

// Fetched while the program starts, so that the logging configuration is
// read, and its watch started, before main runs rather than at the first
// log line.
[[maybe_unused]] const std::shared_ptr<Logger> terminalLoggerAtStartup = LogManager::Instance().GetLogger("Terminal");

constexpr int kAttempts = 3;         // of a command or a transaction start after card resets
constexpr int kChannelAttempts = 2;  // of opening a channel

bool IsCardReset(const TerminalException& e) { return e.GetCode() == static_cast<int>(ErrorCode::CardReset); }

void LogTerminal(int severity, const std::string& message) {
    LogManager::Instance().GetLogger("Terminal")->Log(severity, message);
}

}  // namespace

SecureChannelChangedSignal& SecureChannelChanged() {
    // Never destroyed: cards held by static objects may still publish or
    // unsubscribe while the program exits.
    static SecureChannelChangedSignal* const signal = new SecureChannelChangedSignal();
    return *signal;
}

// Built at static initialisation, before any card can exist.
[[maybe_unused]] static SecureChannelChangedSignal& secureChannelChangedAtStartup = SecureChannelChanged();

ApduResponse CollectResponseData(ApduResponse response,
                                 const std::function<ApduResponse(const ApduCommand&)>& send) {
    if (response.Data.empty() || (response.StatusWord >> 8) != 0x61) return response;
    while ((response.StatusWord >> 8) == 0x61) {
        const ApduResponse more =
            send(MakeApduCommand(0x00, 0xC0, 0x00, 0x00, {}, static_cast<uint8_t>(response.StatusWord & 0xFF)));
        if (response.Data.size() + more.Data.size() > MaxCollectedResponseData)
            throw TerminalException(ErrorCode::InvalidResponse, "Response data too long.", "");
        response.Data.insert(response.Data.end(), more.Data.begin(), more.Data.end());
        response.StatusWord = more.StatusWord;
    }
    return response;
}

CardBase::CardBase(const std::string& readerName, std::shared_ptr<ICommandHandler> commandHandler)
    : readerName_(readerName), commandHandler_(std::move(commandHandler)) {
    if (!commandHandler_) throw TerminalException(ErrorCode::InvalidArgument, "Command handler is empty.", "");
    // A channel holds session keys and a counter agreed with exactly one card,
    // so a card never takes over a channel another card published, and its own
    // notice carries what it has already stored: every notice leaves it as it is.
    // The slot refers to nothing of the card, so it may still run while the
    // card goes away on another thread.
    channelNotice_ = SecureChannelChanged().connect(
        [](const std::string&, SecureChannelType, const std::shared_ptr<ISecureChannel>&) {});
}

CardBase::~CardBase() = default;

uint32_t CardBase::GetMaxDataLength() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return secureChannel_ ? secureChannel_->GetMaxDataLength() : commandHandler_->GetMaxDataLength();
}

void CardBase::BeginTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (int attempt = 1;; ++attempt) {
        try {
            commandHandler_->BeginTransaction();
            return;
        } catch (const TerminalException& e) {
            if (!IsCardReset(e) || attempt >= kAttempts) throw;
        }
        RecoverFromReset();
    }
}

void CardBase::EndTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        commandHandler_->EndTransaction();
    } catch (const TerminalException& e) {
        if (!IsCardReset(e)) throw;
        // The card was reset: its channel is gone on the card's side, so it must
        // not be re-opened later as if it were still the card's.
        secureChannelType_ = SecureChannelType::None;
    }
}

bool CardBase::IsCardPresent() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return commandHandler_->IsCardPresent();
}

void CardBase::Reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    commandHandler_->Reset();
}

SecureChannelType CardBase::GetSecureChannelType() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return secureChannelType_;
}

void CardBase::RestoreAfterReset() {}

void CardBase::RecoverFromReset() {
    const SecureChannelType type = secureChannelType_;
    // The card's side of the channel is gone: what the card type sends now
    // goes out plain.
    DropChannel();
    {
        restoring_ = true;
        struct Restored {
            bool& flag;
            ~Restored() { flag = false; }
        } restored{restoring_};
        RestoreAfterReset();
    }
    if (type != SecureChannelType::None) SetSecureChannel(type);
}

ApduResponse CardBase::Execute(const ApduCommand& command) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (int attempt = 1;; ++attempt) {
        try {
            return ExecuteOnce(command);
        } catch (const TerminalException& e) {
            if (!IsCardReset(e) || attempt >= kAttempts || restoring_) throw;
        }
        RecoverFromReset();
    }
}

ApduResponse CardBase::ExecuteOnce(const ApduCommand& command) {
    ApduResponse response;
    if (secureChannel_) {
        try {
            const ApduCommand wrapped = secureChannel_->Wrap(command);
            response = commandHandler_->Execute(wrapped);
        } catch (const TerminalException& e) {
            if (IsCardReset(e)) throw;
            SetSecureChannel(SecureChannelType::None);
            throw TerminalException(ErrorCode::SecureChannelCorrupt, "", "");
        }
    } else {
        response = commandHandler_->Execute(command);
    }

    // The card has more data: fetch it as it stands, neither wrapped nor
    // unwrapped; under a channel the joined data are unwrapped once below.
    response = CollectResponseData(std::move(response), [this](const ApduCommand& getResponse) {
        return commandHandler_->Execute(getResponse);
    });

    if (secureChannel_) {
        try {
            response = secureChannel_->Unwrap(response);
        } catch (const TerminalException& e) {
            if (IsCardReset(e)) throw;
            SetSecureChannel(SecureChannelType::None);
            throw TerminalException(ErrorCode::SecureChannelCorrupt,
                                    std::string("Secure channel unwrap response failed. ") + e.what(), "");
        }
    }
    return response;
}

void CardBase::DropChannel() {
    secureChannel_.reset();
    secureChannelType_ = SecureChannelType::None;
}

void CardBase::SetSecureChannel(SecureChannelType type) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (int attempt = 1;; ++attempt) {
        std::string failure;
        try {
            DropChannel();
            if (type != SecureChannelType::None) {
                std::shared_ptr<ISecureChannel> channel = CreateSecureChannel(type);
                if (!channel)
                    LogTerminal(Severity::Warning, "No secure channel of type " +
                                                       std::to_string(static_cast<int>(type)) +
                                                       " for this card; commands go without secure messaging.");
                secureChannel_ = std::move(channel);
                secureChannelType_ = type;
            }
            SecureChannelChanged()(readerName_, secureChannelType_, secureChannel_);
            return;
        } catch (const TerminalException& e) {
            if (e.GetCode() == static_cast<int>(ErrorCode::CardRemoved)) {
                DropChannel();
                throw;
            }
            failure = e.what();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (attempt >= kChannelAttempts) {
            // A channel whose opening was reported as failed is not kept.
            DropChannel();
            throw TerminalException(ErrorCode::SecureChannelCorrupt, failure, "");
        }
    }
}

std::shared_ptr<ISecureChannel> CardBase::CreateSecureChannel(SecureChannelType) { return nullptr; }

}  // namespace Zor::Middleware::Terminal
