/*
 * Formats a Timeout for the log: "None" when absent, integer text when it was given whole, "2.0"
 * for an integral double, and otherwise the shortest round-trip text.
 */
#include "client/tunnel/ws/timeout.h"

#include <charconv>
#include <cmath>

namespace client::wstunnel {

std::string Timeout::text() const {
    if (!seconds_) return "None";
    if (whole_) return std::to_string(static_cast<long long>(*seconds_));
    // The 1e16 bound keeps the cast to long long in range; larger or non-finite values fall
    // through to to_chars, so 1e20 prints "1e+20".
    if (std::isfinite(*seconds_) && *seconds_ == std::floor(*seconds_) && std::fabs(*seconds_) < 1e16)
        return std::to_string(static_cast<long long>(*seconds_)) + ".0";
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, *seconds_).ptr;
    return std::string(text, end);
}

} // namespace client::wstunnel
