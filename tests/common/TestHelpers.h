#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Terminal/TerminalException.h"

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
