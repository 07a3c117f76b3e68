#pragma once
// The text of the client::Error that an operation throws, or "no error".

#include "client/error.h"

#include <functional>
#include <string>

inline std::string errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const client::Error& e) {
        return e.what();
    }
    return "no error";
}
