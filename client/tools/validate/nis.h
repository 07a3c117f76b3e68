#pragma once
// Classification of local accounts by user id, group id and login shell (POSIX user database). Every
// range includes both bounds.

#include <array>
#include <string>

namespace client::validate::nis {

constexpr long long UID_MIN = 1000;
constexpr long long UID_MAX = 60000;
constexpr long long SYS_UID_MIN = 100;
constexpr long long SYS_UID_MAX = 999;
constexpr long long GID_MIN = 1000;
constexpr long long GID_MAX = 60000;
constexpr long long SYS_GID_MIN = 100;
constexpr long long SYS_GID_MAX = 999;
inline const std::array<std::string, 2> TRUE_SHELLS = {"/bin/sh", "/bin/bash"};

bool isSystemUser(long long uid);
bool isSystemGroup(long long gid);
bool isNormalUser(long long uid);
bool isNormalGroup(long long gid);
bool isAllowedShell(const std::string& shell);

// The fields of a user database entry the classification reads.
struct Account {
    long long uid = 0;
    long long gid = 0;
    std::string shell;
};

// Not a system account (by user id, failing that by group id), and an ordinary one (either id) with an
// allowed shell.
bool isAllowedAccount(const Account& account);

// isAllowedAccount() of the entry with user id `uid`; false when there is none or the look-up fails.
bool isAllowedUser(long long uid);

} // namespace client::validate::nis
