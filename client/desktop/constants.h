#pragma once
// The desktop mode's shared constants and its developer switch.

#include "client/core/clientexport.h"

namespace client::desktop {

// Limits of the sign-in dialog's login and password fields. The patterns carry the bounds in their text.
inline constexpr int LOGIN_LENGTH_MIN = 1;
inline constexpr int LOGIN_LENGTH_MAX = 100;
inline constexpr char LOGIN_REGEXP[] = "^.{1,100}$";
inline constexpr int PASSWORD_LENGTH_MIN = 1;
inline constexpr int PASSWORD_LENGTH_MAX = 100;
inline constexpr char PASSWORD_REGEXP[] = "^.{1,100}$";

// The authenticator type whose sign-in sends the client's own IPv4 address as login and no password.
inline constexpr char AUTH_TYPE_IP[] = "IPAuth";

// The developer switch: off unless the developer start turned it on before any window existed. Readers ask it
// when they run.
bool developMode();
KVMR_CLIENT_EXPORT void enableDevelopMode();

} // namespace client::desktop
