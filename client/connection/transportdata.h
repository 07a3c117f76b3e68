#pragma once
// The transport data of a ticket (the connection script as the broker sends it) and the broker's API version.

#include <cstddef>
#include <string>

namespace client {

// The largest connection script accepted, in bytes: 16 MiB, far beyond any real script.
constexpr size_t MAX_SCRIPT_SIZE = size_t(16) << 20;

// base64 (standard alphabet, other characters skipped) of bzip2 (one or more streams) of UTF-8 text of at
// most MAX_SCRIPT_SIZE bytes. Throws client::Error naming the layer that failed.
std::string decodeConnectionScript(const std::string& transport);

// Dotted versions compared part by part, numerically where both parts are numbers; <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b);

} // namespace client
