/*
 * Checks the PC/SC test rig itself: the harness runs a daemon, simulated cards are put into its
 * readers, and plain winscard calls reach them from the other side. RawConnection opens a context
 * and a card connection when it is built and closes both when it goes. The harness must exist and
 * hold a card before a connection is made, since connecting needs both. The tests cover cards in
 * two readers, a card in its own process, and one harness after another.
 */
#include <gtest/gtest.h>
#include <winscard.h>

#include <chrono>
#include <string>

#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimCard.h"

namespace {

using namespace std::chrono_literals;

// A raw PC/SC exchange, to check the rig without any middleware code.
struct RawConnection {
    SCARDCONTEXT context = 0;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;

    explicit RawConnection(const char* reader) {
        EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        EXPECT_EQ(SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle, &protocol),
                  SCARD_S_SUCCESS);
    }
    ~RawConnection() {
        // The handle stays 0 if connecting failed. SCARD_LEAVE_CARD ends the connection without
        // resetting the card, and it comes before the context is released.
        if (handle) SCardDisconnect(handle, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    }
    SimBytes Atr() {
        BYTE atr[MAX_ATR_SIZE];
        // Goes in as the room in the buffer and comes back as the length received.
        DWORD atrLength = sizeof atr;
        DWORD state = 0, proto = 0;
        EXPECT_EQ(SCardStatus(handle, nullptr, nullptr, &state, &proto, atr, &atrLength), SCARD_S_SUCCESS);
        return SimBytes(atr, atr + atrLength);
    }
    SimBytes Transmit(const SimBytes& command) {
        // The longest short answer: 256 bytes of data and the two of the status word.
        BYTE answer[258];
        DWORD length = sizeof answer;
        EXPECT_EQ(SCardTransmit(handle, SCARD_PCI_T1, command.data(), command.size(), nullptr, answer, &length),
                  SCARD_S_SUCCESS);
        return SimBytes(answer, answer + length);
    }
};

}  // namespace

TEST(PcscdHarness, BothReadersCarryTheirOwnCards) {
    PcscdHarness pcscd;
    // Both cards have the same answer-to-reset, so it is the UID, read with FFCA, that shows which
    // card answered.
    SimCard first(SimCard::DefaultAtr(), SimHex("0A0B0C0D"));
    SimCard second(SimCard::DefaultAtr(), SimHex("01020304"));
    auto inFirst = pcscd.InsertCard(first, 0);
    auto inSecond = pcscd.InsertCard(second, 1);

    RawConnection a(PcscdHarness::ReaderName(0));
    RawConnection b(PcscdHarness::ReaderName(1));
    EXPECT_EQ(a.protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(a.Atr(), SimCard::DefaultAtr());
    EXPECT_EQ(SimToHex(a.Transmit(SimHex("FFCA000000"))), "0A0B0C0D9000");
    EXPECT_EQ(SimToHex(b.Transmit(SimHex("FFCA000000"))), "010203049000");
    EXPECT_EQ(SimToHex(first.CommandLog().back()), "FFCA000000");

    inSecond->Disconnect();
    // The daemon notices a removal with some delay, hence the wait of up to five seconds; 0ms
    // below asks for the state as it is.
    EXPECT_TRUE(pcscd.WaitForCard(1, false, 5s));
    EXPECT_TRUE(pcscd.WaitForCard(0, true, 0ms)) << "the other reader keeps its card";
}

TEST(PcscdHarness, CardAsAProcessOfItsOwn) {
    PcscdHarness pcscd;
    // 8A announces ten historical bytes, and the final 00 is the XOR of everything after 3B.
    const pid_t card = pcscd.InsertCardProcess(1, {"--atr", "3B8A8001" "0102030405060708090A" "00"});
    {
        // The inner block closes the connection before the card's process is stopped.
        RawConnection connection(PcscdHarness::ReaderName(1));
        EXPECT_EQ(SimToHex(connection.Atr()), "3B8A80010102030405060708090A00");
        EXPECT_EQ(SimToHex(connection.Transmit(SimHex("FFCA000000"))),
                  SimToHex(SimCard::DefaultUid()) + "9000");
    }
    pcscd.StopCardProcess(card);
    EXPECT_TRUE(pcscd.WaitForCard(1, false, 5s));
}

TEST(PcscdHarness, DaemonsOfSeveralHarnessesFollowEachOther) {
    pid_t firstPid;
    {
        PcscdHarness pcscd;
        firstPid = pcscd.DaemonPid();
    }
    // Signal 0 sends nothing and only asks whether the process still exists.
    EXPECT_NE(kill(firstPid, 0), 0) << "the daemon is stopped with its harness";
    PcscdHarness again;
    SimCard card;
    auto inserted = again.InsertCard(card, 0);
    RawConnection connection(PcscdHarness::ReaderName(0));
    EXPECT_EQ(connection.Atr(), SimCard::DefaultAtr());
}
