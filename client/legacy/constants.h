#pragma once
// The legacy login window's constants; other parts of the program use some of these names with other values.

#include <string>

namespace client::legacy::constants {

inline const std::string AUTH_TYPE_NFC = "NFCDemoAuth";
inline const std::string AUTH_TYPE_IP = "IPAuth";
constexpr int AUTH_NFC_WAIT = 10;
constexpr int PASSWORD_LENGTH_MIN = 5;
constexpr int PASSWORD_LENGTH_MAX = 100;
inline const std::string PASSWORD_REGEXP = R"(^[-A-Za-z0-9._\[\],~!@#%;]{1,100}$)";
inline const std::string DOMAIN_REGEXP = R"((?:[a-z\d][-\w]+\.)*[a-z]{2,5})";
inline const std::string LOGIN_REGEXP = R"([a-zA-Z\d][\.a-zA-Z_\d\-]{0,31}(\@)" + DOMAIN_REGEXP + ")?";
constexpr int LOGIN_LENGTH_MIN = 3;
constexpr int LOGIN_LENGTH_MAX = 100;

} // namespace client::legacy::constants
