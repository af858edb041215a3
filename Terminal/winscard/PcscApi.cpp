/*
 * Passes PC/SC calls straight to the platform's SCard functions. The forwarding methods hand on
 * their arguments and return the LONG result untouched: nothing is retried or translated here, so
 * callers such as CardReader::Refresh judge the codes themselves. The class holds no data of its
 * own, which lets the one instance from System serve several readers and threads.
 */
#include "Terminal/winscard/PcscApi.h"

#include <thread>

namespace Zor::Middleware::Terminal::WinSCard {

PcscApi::~PcscApi() = default;

LONG PcscApi::Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD preferredProtocols,
                      SCARDHANDLE* handle, DWORD* activeProtocol) {
    return SCardConnect(context, reader, shareMode, preferredProtocols, handle, activeProtocol);
}

LONG PcscApi::Reconnect(SCARDHANDLE handle, DWORD shareMode, DWORD preferredProtocols, DWORD initialization,
                        DWORD* activeProtocol) {
    return SCardReconnect(handle, shareMode, preferredProtocols, initialization, activeProtocol);
}

LONG PcscApi::Disconnect(SCARDHANDLE handle, DWORD disposition) { return SCardDisconnect(handle, disposition); }

// The two lengths go in as buffer capacities and come back as the lengths PC/SC reports.
LONG PcscApi::Status(SCARDHANDLE handle, char* readerNames, DWORD* readerLength, DWORD* state, DWORD* protocol,
                     BYTE* atr, DWORD* atrLength) {
    return SCardStatus(handle, readerNames, readerLength, state, protocol, atr, atrLength);
}

LONG PcscApi::BeginTransaction(SCARDHANDLE handle) { return SCardBeginTransaction(handle); }

LONG PcscApi::EndTransaction(SCARDHANDLE handle, DWORD disposition) {
    return SCardEndTransaction(handle, disposition);
}

LONG PcscApi::Transmit(SCARDHANDLE handle, const SCARD_IO_REQUEST* sendPci, const BYTE* sendBuffer,
                       DWORD sendLength, SCARD_IO_REQUEST* receivePci, BYTE* receiveBuffer, DWORD* receiveLength) {
    return SCardTransmit(handle, sendPci, sendBuffer, sendLength, receivePci, receiveBuffer, receiveLength);
}

LONG PcscApi::EstablishContext(DWORD scope, SCARDCONTEXT* context) {
    // The two null arguments are reserved by PC/SC and must stay null.
    return SCardEstablishContext(scope, nullptr, nullptr, context);
}

LONG PcscApi::ReleaseContext(SCARDCONTEXT context) { return SCardReleaseContext(context); }

LONG PcscApi::ListReaders(SCARDCONTEXT context, const char* groups, char* readers, DWORD* length) {
    return SCardListReaders(context, groups, readers, length);
}

LONG PcscApi::FreeMemory(SCARDCONTEXT context, const void* memory) { return SCardFreeMemory(context, memory); }

// The answer is written into dwEventState of the caller's array. A timeout of 0, as
// CardReader::Refresh passes, returns at once instead of waiting for a change.
LONG PcscApi::GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count) {
    return SCardGetStatusChange(context, timeout, states, count);
}

void PcscApi::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::shared_ptr<PcscApi> PcscApi::System() {
    // Built on the first call, which the language makes thread-safe; the static pointer keeps the
    // instance alive between callers.
    static const std::shared_ptr<PcscApi> instance = std::make_shared<PcscApi>();
    return instance;
}

}  // namespace Zor::Middleware::Terminal::WinSCard
