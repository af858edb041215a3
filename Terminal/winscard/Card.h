#pragma once

#include <winscard.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Terminal/card/ICommandHandler.h"
#include "Terminal/foundation/Logger.h"
#include "Terminal/winscard/PcscApi.h"

namespace Zor::Middleware::Terminal::WinSCard {

// One PC/SC connection to the card in one reader: the lowest command handler.
// Every PC/SC failure becomes a TerminalException: -13 when the card or the
// reader is gone, -10 when the card was reset (the connection is already
// re-established when that is reported), -1 otherwise.
class Card : public ICommandHandler {
public:
    // Connects (shared, T=1) to the card in the named reader; a failure to
    // connect fails the construction. The context stays the caller's.
    Card(SCARDCONTEXT context, const std::string& readerName,
         std::shared_ptr<PcscApi> pcsc = PcscApi::System());
    // Takes over an existing connection; it stays the caller's to disconnect.
    Card(SCARDCONTEXT context, SCARDHANDLE handle, std::shared_ptr<PcscApi> pcsc = PcscApi::System());

    uint32_t GetMaxDataLength() override;
    void BeginTransaction() override;
    void EndTransaction() override;
    bool IsCardPresent() override;
    void Reset() override;
    ApduResponse Execute(const ApduCommand& command) override;
    ~Card() override;

    void Connect(DWORD shareMode, DWORD preferredProtocols);
    void Disconnect(DWORD disposition = SCARD_LEAVE_CARD);
    void CheckError(LONG result);

    std::string GetAtr() const;
    std::string GetReaderName() const;
    DWORD GetProtocol() const;

private:
    // A reset that the presence poll noticed, reported by the next transaction
    // or command so that the layers above re-open their secure channel.
    void ThrowIfResetPending();
    // Lets go of a connection whose card, reader or service has gone.
    void DropHandle();
    LONG ReadStatus(SCARDHANDLE handle, char* names, DWORD* nameLength, DWORD* protocol, uint8_t* atr,
                    DWORD* atrLength);

    SCARDCONTEXT context_;
    std::string readerName_;
    SCARDHANDLE handle_ = 0;
    std::string atr_;
    mutable std::recursive_mutex mutex_;
    DWORD protocol_ = 0;
    bool ownsHandle_;
    bool resetPending_ = false;
    std::shared_ptr<PcscApi> pcsc_;
    std::shared_ptr<Logger> logger_;
};

}  // namespace Zor::Middleware::Terminal::WinSCard
