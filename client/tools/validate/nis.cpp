/*
 * Decides whether a local account may be used by checking its user id, group id and login shell.
 * Each range test includes both bounds. isAllowedAccount rejects a system id on either side before
 * it looks at the ordinary ranges and the shell list. isAllowedUser looks the entry up by user id
 * with getpwuid_r and passes its three fields to isAllowedAccount.
 */
#include "client/tools/validate/nis.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace client::validate::nis {

bool isSystemUser(long long uid) {
    return uid >= SYS_UID_MIN && uid <= SYS_UID_MAX;
}
bool isSystemGroup(long long gid) {
    return gid >= SYS_GID_MIN && gid <= SYS_GID_MAX;
}
bool isNormalUser(long long uid) {
    return uid >= UID_MIN && uid <= UID_MAX;
}
bool isNormalGroup(long long gid) {
    return gid >= GID_MIN && gid <= GID_MAX;
}

bool isAllowedShell(const std::string& shell) {
    return std::find(TRUE_SHELLS.begin(), TRUE_SHELLS.end(), shell) != TRUE_SHELLS.end();
}

bool isAllowedAccount(const Account& account) {
    // The system test comes first, so uid 1500 with gid 500 is refused even though its uid is
    // ordinary.
    if (isSystemUser(account.uid) || isSystemGroup(account.gid)) return false;
    // One ordinary id is enough: uid 70000 with gid 1000 still goes on to the shell test.
    if (isNormalUser(account.uid) || isNormalGroup(account.gid)) return isAllowedShell(account.shell);
    return false;
}

bool isAllowedUser(long long uid) {
    // (uid_t)-1 is no user id
    if (uid < 0 || uid >= static_cast<long long>(std::numeric_limits<uid_t>::max())) return false;
    // sysconf returns -1 when the system gives no bound, and the buffer then starts at 16384
    // bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    auto lookUp = [&] {
        return ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    };
    int error = lookUp();
    // The suggested size is only a hint: an entry with long fields needs a larger buffer.
    while (error == ERANGE && buffer.size() < (size_t(1) << 24)) {
        buffer.resize(buffer.size() * 2);
        error = lookUp();
    }
    // When no entry has this id, getpwuid_r returns 0 and leaves `found` null.
    if (error != 0 || !found) return false;
    // A null shell becomes the empty string, which is not in TRUE_SHELLS, so such an account is
    // refused.
    return isAllowedAccount({static_cast<long long>(found->pw_uid), static_cast<long long>(found->pw_gid),
                             found->pw_shell ? found->pw_shell : ""});
}

} // namespace client::validate::nis
