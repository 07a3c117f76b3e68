/*
 * Builds log-in settings whose three known-hosts paths come from the configuration's HOME and
 * APPL_DIR; host, user and password stay empty.
 */
#include "client/tunnel/ssh/loginsettings.h"

#include "client/core/config.h"

namespace client::forward {

LoginSettings defaultLoginSettings() {
    LoginSettings settings;
    settings.userKnownHosts = config().HOME + "/.ssh/known_hosts";
    settings.systemKnownHosts = "/etc/ssh/ssh_known_hosts";
    settings.ownKnownHosts = config().APPL_DIR + "/known_hosts";
    return settings;
}

} // namespace client::forward
