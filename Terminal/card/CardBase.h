#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "Terminal/card/ICommandHandler.h"
#include "Terminal/card/ISecureChannel.h"
#include "Terminal/card/SecureChannelType.h"

namespace Zor::Middleware::Terminal {

// Published after every change of a card's secure channel: (reader name, type,
// channel), the channel empty with type None. Fired with the publishing card's
// lock held; the slots run synchronously on the publishing thread.
using SecureChannelChangedSignal =
    boost::signals2::signal<void(std::string, SecureChannelType, std::shared_ptr<ISecureChannel>)>;

// The process-wide notice; it exists before any card and lives until the process ends.
SecureChannelChangedSignal& SecureChannelChanged();

// The command path of one connected card: it wraps the reader-level handler,
// serialises every command under one recursive lock, adds the card's secure
// channel and GET RESPONSE, and recovers from a card reset by restoring what
// the card type needs and opening the channel of the stored type again.
// Never created on its own: see Card.
class CardBase : public ICommandHandler {
public:
    CardBase(const std::string& readerName, std::shared_ptr<ICommandHandler> commandHandler);

    CardBase(const CardBase&) = delete;
    CardBase& operator=(const CardBase&) = delete;

    // The open channel's limit, else the wrapped handler's.
    uint32_t GetMaxDataLength() override;
    // Retried after a card reset (at most three attempts), re-opening the stored channel type.
    void BeginTransaction() override;
    // A card reset while ending is not passed on; the stored type is then cleared.
    void EndTransaction() override;
    bool IsCardPresent() override;
    void Reset() override;
    // Wrap, send, GET RESPONSE while the card announces data, unwrap; repeated
    // after a card reset with a freshly opened channel.
    ApduResponse Execute(const ApduCommand& command) override;
    ~CardBase() override;

    // Drops the open channel; for a type other than None opens a new one through
    // CreateSecureChannel. Publishes the result on SecureChannelChanged.
    virtual void SetSecureChannel(SecureChannelType type);
    // The card type's channel factory; called only by SetSecureChannel with the
    // lock held. None here: a card without a card type opens no channel.
    virtual std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type);

    const std::string& GetReaderName() const { return readerName_; }
    // The type the open channel was opened with; None when none is stored.
    SecureChannelType GetSecureChannelType();

protected:
    std::recursive_mutex& GetMutex() { return mutex_; }

    // What the card type must do again after a card reset before a channel is
    // opened again, such as selecting an application the reset has forgotten.
    // Its commands go out without a channel, and a further reset while it
    // runs is not recovered from. Nothing here.
    virtual void RestoreAfterReset();

private:
    ApduResponse ExecuteOnce(const ApduCommand& command);
    // After a card reset: the card type's RestoreAfterReset, then the stored
    // channel type opened again (nothing when none is stored).
    void RecoverFromReset();
    void DropChannel();

    const std::string readerName_;
    const std::shared_ptr<ICommandHandler> commandHandler_;
    std::shared_ptr<ISecureChannel> secureChannel_;
    SecureChannelType secureChannelType_ = SecureChannelType::None;
    boost::signals2::scoped_connection channelNotice_;
    bool restoring_ = false;  // RestoreAfterReset is running
    std::recursive_mutex mutex_;
};

// The most response data one command may collect through GET RESPONSE.
constexpr size_t MaxCollectedResponseData = 64 * 1024;

// When the response carries data and announces more (61xx), fetches the rest
// with GET RESPONSE (Le = SW2) through `send` until the card stops announcing;
// the result is the joined data and the last status word. More than
// MaxCollectedResponseData bytes fail with -5. Other responses come back unchanged.
ApduResponse CollectResponseData(ApduResponse response,
                                 const std::function<ApduResponse(const ApduCommand&)>& send);

}  // namespace Zor::Middleware::Terminal
