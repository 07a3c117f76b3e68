#pragma once
// The two text forms of the settings: the one the file holds and the one the log shows.

#include "client/core/clientexport.h"

#include <nlohmann/json.hpp>

#include <string>

namespace client::store {

using Json = nlohmann::ordered_json;

// The text form of a value in the log: Python-like literals ('text', True, None, {'k': v}); the value of
// every secret key ("password", "token", ...; see redact.h), at any depth, shows as '*****'.
KVMR_CLIENT_EXPORT std::string maskedText(const Json& value);

// The file text of a value: one line, ", " and ": " separators, ASCII only (\uXXXX escapes).
// Throws nlohmann::json::exception for a text that is not UTF-8.
std::string writtenForm(const Json& value);

} // namespace client::store
