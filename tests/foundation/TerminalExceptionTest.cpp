/*
 * Checks how an exception joins its code, message and detail into the what() text while still
 * handing each part back by itself. Copies and rethrown exceptions must keep all of it, also when
 * caught as std::exception. The error catalogue is walked against a falling counter, which ties a
 * description's position to its code. A card's status word travels beside these parts and must not
 * alter the text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

TEST(TerminalException, WhatTextTable) {
    struct Case {
        int code;
        std::string message, detail, what;
    };
    // The text is the message, a space, the detail with a space after it if not empty, then the
    // code in brackets. A detail of one space therefore gives three spaces after "m", and an empty
    // message still leaves the leading space.
    const Case cases[] = {
        {-4, "Input value not supported.", "", "Input value not supported. Error code [-4]"},
        {-6, "Wrong PIN value.", "02", "Wrong PIN value. 02 Error code [-6]"},
        {-13, "Card has been removed.", "", "Card has been removed. Error code [-13]"},
        {-5, "6A82", "", "6A82 Error code [-5]"},
        {-1, "m", " ", "m   Error code [-1]"},
        {-4, "", "d", " d Error code [-4]"},
        {-4, "", "", " Error code [-4]"},
        {0, "zero", "", "zero Error code [0]"},
        {17, "positive", "", "positive Error code [17]"},
    };
    for (const Case& c : cases) {
        const TerminalException e(c.code, c.message, c.detail);
        EXPECT_EQ(std::string(e.what()), c.what) << c.message;
        EXPECT_EQ(e.GetCode(), c.code);
        EXPECT_EQ(e.GetMessage(), c.message);
        EXPECT_EQ(e.GetDetail(), c.detail);
    }
}

TEST(TerminalException, CopyKeepsEveryFieldAndCatchesAsStdException) {
    try {
        try {
            throw TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.", "02");
        } catch (const TerminalException& e) {
            TerminalException copy = e;
            EXPECT_STREQ(copy.what(), e.what());
            EXPECT_EQ(copy.GetDetail(), "02");
            // Rethrows the original object, not the copy, so the outer handler reaches the full
            // text through the base class's virtual what().
            throw;
        }
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Wrong PIN value. 02 Error code [-6]");
    }
}

TEST(TerminalException, CatalogueHasEveryCodeOnceInOrder) {
    std::set<int> seen;
    int expected = -1;
    for (const ErrorMessageEntry& entry : ErrorMessageTable) {
        // The entry at index i must carry code -(i + 1): index 0 is -1, index 36 is -37. The
        // counter steps down after each comparison and so ends at -38, which also fixes the table
        // at 37 entries.
        EXPECT_EQ(entry.code, expected--);
        EXPECT_TRUE(seen.insert(entry.code).second);
        EXPECT_NE(std::string(entry.description), "");
    }
    EXPECT_EQ(expected, -38);
    EXPECT_STREQ(ErrorMessageTable[0].description, "Internal error has occured.");
    EXPECT_STREQ(ErrorMessageTable[36].description, "Card is not supported.");
    EXPECT_EQ(static_cast<int>(ErrorCode::CardNotSupported), -37);
}

// The status word a card's answer gave is carried beside the texts, which stay
// exactly as without it; copies keep it, other failures have none.
TEST(TerminalException, CarriesTheCardsStatusWordBesideUnchangedTexts) {
    const TerminalException refused(ErrorCode::InvalidResponse, "6A82", "", 0x6A82);
    const TerminalException plain(ErrorCode::InvalidResponse, "6A82", "");
    EXPECT_STREQ(refused.what(), plain.what());
    EXPECT_EQ(refused.GetStatusWord(), std::optional<uint16_t>(0x6A82));
    EXPECT_EQ(plain.GetStatusWord(), std::nullopt);
    const TerminalException copy = refused;
    EXPECT_EQ(copy.GetStatusWord(), std::optional<uint16_t>(0x6A82));
    // The status word 63C2 appears nowhere in the text; only the detail "02" given by the caller
    // does.
    const TerminalException wrongPin(ErrorCode::PinVerificationFailed, "Wrong PIN value.", "02", 0x63C2);
    EXPECT_STREQ(wrongPin.what(), "Wrong PIN value. 02 Error code [-6]");
}
