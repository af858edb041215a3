#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Terminal/foundation/TerminalException.h"

// What every failure a card's answer caused must carry beside its texts: a
// refusal (-5 whose message is a status word) that status word, a wrong PIN
// (-6 "Wrong PIN value.") the 63xx word whose tries its detail gives.
inline void ExpectStatusWordCarried(const Zor::Middleware::Terminal::TerminalException& e) {
    const std::string& message = e.GetMessage();
    const bool statusText = message.size() == 4 && std::all_of(message.begin(), message.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
    if (e.GetCode() == -5 && statusText) {
        EXPECT_EQ(e.GetStatusWord(), std::optional<uint16_t>(std::stoi(message, nullptr, 16))) << e.what();
    }
    if (e.GetCode() == -6 && message == "Wrong PIN value.") {
        const std::optional<uint16_t> statusWord = e.GetStatusWord();
        ASSERT_TRUE(statusWord.has_value()) << e.what();
        EXPECT_EQ(*statusWord & 0xFF00, 0x6300) << e.what();
        EXPECT_EQ(std::stoi(e.GetDetail(), nullptr, 16), *statusWord & 0x0F) << e.what();
    }
}

// Runs f and checks that it throws a TerminalException with this code and message.
inline void ExpectTerminalError(const std::function<void()>& f, int code, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "expected TerminalException " << code << " \"" << message << "\"";
    } catch (const Zor::Middleware::Terminal::TerminalException& e) {
        EXPECT_EQ(e.GetCode(), code) << e.what();
        EXPECT_EQ(e.GetMessage(), message) << e.what();
        ExpectStatusWordCarried(e);
    }
}

// Runs f and checks how it ends: code 0 means it must succeed, any other code
// the TerminalException with this code, message and detail.
inline void ExpectOutcome(const std::function<void()>& f, int code, const std::string& message,
                          const std::string& detail) {
    try {
        f();
        EXPECT_EQ(code, 0) << "succeeded where \"" << message << "\" was expected";
    } catch (const Zor::Middleware::Terminal::TerminalException& e) {
        EXPECT_EQ(e.GetCode(), code) << e.what();
        EXPECT_EQ(e.GetMessage(), message) << e.what();
        EXPECT_EQ(e.GetDetail(), detail) << e.what();
        ExpectStatusWordCarried(e);
    }
}
