#pragma once
// The secrets the tests hand to the client. None of them may reach a log that a suite writes: after the
// suites, scripts/check-log-secrets takes every quoted text of this file and searches the logs for it, so
// each is distinctive and appears in no other text of the client.

#include <string>

namespace kvmr::test::secrets {

inline const std::string PASSWORD = "pw-Qz71vKe";
inline const std::string TOKEN = "tok-Jm48wRd";
inline const std::string TICKET = "tk-Vb62nQs";
inline const std::string SCRAMBLER = "sc-Hx93pDa";
// A scrambler whose "e" travels percent-escaped in the URL.
inline const std::string ESCAPED_SCRAMBLER = "Secr%65tXYZ";
inline const std::string UNESCAPED_SCRAMBLER = "SecretXYZ";
// A card's identifier as the reader gives it: for a card sign-in the login and the only credential.
inline const std::string CARD_UID = "04c3a5e97b1d80";
// The password of a broker address given with user information ("https://user:PASSWORD@host").
inline const std::string ADDRESS_PASSWORD = "ap-Tw64cXn";
// A secret inside a broker reply that does not parse.
inline const std::string REPLY_SECRET = "rs-Gd28mYp";
// The text of a connection script.
inline const std::string SCRIPT = "print('script-Lw35tNc')";
// A connection script as the broker sends it (base64).
inline const std::string SCRIPT_BASE64 = "c2NyaXB0LUx3MzV0TmM=";

} // namespace kvmr::test::secrets
