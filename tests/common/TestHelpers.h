#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Terminal/foundation/TerminalException.h"

// Runs f and checks that it throws a TerminalException with this code and message.
inline void ExpectTerminalError(const std::function<void()>& f, int code, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "expected TerminalException " << code << " \"" << message << "\"";
    } catch (const Zor::Middleware::Terminal::TerminalException& e) {
        EXPECT_EQ(e.GetCode(), code) << e.what();
        EXPECT_EQ(e.GetMessage(), message) << e.what();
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
    }
}
