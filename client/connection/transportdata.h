#pragma once
// The transport data of a ticket (the connection script as the broker sends it) and the broker's API version.

#include <string>

namespace client {

// base64 (standard alphabet, other characters skipped) of bzip2 (one or more streams) of UTF-8 text.
// Throws client::Error naming the layer that failed.
std::string decodeConnectionScript(const std::string& transport);

// Dotted versions compared part by part, numerically where both parts are numbers; <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b);

} // namespace client
