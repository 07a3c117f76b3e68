/*
 * Builds a WaitTime from a double, using the shortest round-trip text made to read like a float.
 */
#include "client/tunnel/ssh/waittime.h"

#include <charconv>

namespace client::forward {

WaitTime::WaitTime(double seconds) : seconds_(seconds), whole_(false) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    text_.assign(buffer, result.ptr);
    // If there is no '.', no exponent and no letters of "inf" or "nan", the value is integral: 10
    // becomes "10.0", while "0.5" and "1e+20" stay as they are.
    if (text_.find_first_of(".eni") == std::string::npos) text_ += ".0";
}

} // namespace client::forward
