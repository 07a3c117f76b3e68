#pragma once
// The text of the error an operation throws, or "no error".

#include <functional>
#include <stdexcept>
#include <string>

namespace kvmr::test {

inline std::string errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace kvmr::test
