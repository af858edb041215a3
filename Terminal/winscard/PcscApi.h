#pragma once

#include <winscard.h>

#include <chrono>
#include <memory>

namespace Zor::Middleware::Terminal::WinSCard {

// The PC/SC calls the card classes make, behind one thin seam so that their
// handling of every result can be exercised without a reader. The base class
// forwards to PC/SC itself; System() is the instance everything uses by default.
class PcscApi {
public:
    virtual ~PcscApi();

    virtual LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD preferredProtocols,
                         SCARDHANDLE* handle, DWORD* activeProtocol);
    virtual LONG Reconnect(SCARDHANDLE handle, DWORD shareMode, DWORD preferredProtocols, DWORD initialization,
                           DWORD* activeProtocol);
    virtual LONG Disconnect(SCARDHANDLE handle, DWORD disposition);
    virtual LONG Status(SCARDHANDLE handle, char* readerNames, DWORD* readerLength, DWORD* state, DWORD* protocol,
                        BYTE* atr, DWORD* atrLength);
    virtual LONG BeginTransaction(SCARDHANDLE handle);
    virtual LONG EndTransaction(SCARDHANDLE handle, DWORD disposition);
    virtual LONG Transmit(SCARDHANDLE handle, const SCARD_IO_REQUEST* sendPci, const BYTE* sendBuffer,
                          DWORD sendLength, SCARD_IO_REQUEST* receivePci, BYTE* receiveBuffer, DWORD* receiveLength);
    // Context-level calls of the reader tracking. ListReaders is always called
    // with SCARD_AUTOALLOCATE: readers points at a char* that receives a buffer
    // which FreeMemory gives back.
    virtual LONG EstablishContext(DWORD scope, SCARDCONTEXT* context);
    virtual LONG ReleaseContext(SCARDCONTEXT context);
    virtual LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers, DWORD* length);
    virtual LONG FreeMemory(SCARDCONTEXT context, const void* memory);
    virtual LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count);
    // The pause between retries; it resumes when a signal interrupts it.
    virtual void Sleep(std::chrono::milliseconds duration);

    static std::shared_ptr<PcscApi> System();
};

}  // namespace Zor::Middleware::Terminal::WinSCard
