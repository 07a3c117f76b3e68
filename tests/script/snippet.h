#pragma once
// Helpers of the script suites: run Python text in the embedded host and read the log.

#include "client/core/config.h"
#include "client/script/host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

// The value of `result` after running `code`; a failure of the code fails the test with its traceback.
inline std::string pyResult(const std::string& code) {
    auto r = client::script::runSnippet(code);
    EXPECT_TRUE(r.ok) << code << "\n" << r.traceback;
    return r.result;
}

inline std::string logText() {
    std::ifstream in(client::config().LOG_FILENAME);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool logHas(const std::string& text) {
    return logText().find(text) != std::string::npos;
}
