#pragma once
// General tools: broker discovery by DNS, the connection-URL check and the local host's name and address.
// Scripts reach these as tools.findBrokerAddress, tools.checkURL, tools.gethostname (localHostName),
// tools.gethostbyname (localHostAddress) and tools.getHostName.

#include "client/core/clientexport.h"
#include "client/tools/dns.h"
#include "client/tools/urlsplit.h"

#include <optional>
#include <string>
#include <vector>

namespace client::tools {

// The DNS names that discovery asks, in order.
inline const std::vector<std::string> BROKER_NAMES = {"daas", "vdi"};

struct BrokerAddress {
    std::optional<std::string> url;  // the broker's base URL, without trailing slashes
    std::optional<std::string> host; // the address of the last A record found
};

// Asks DNS for the A and then the TXT records of each name, relative to the system's search domains. A TXT
// record gives the URL, an A record the host (and "<proto>://<host>/" when no TXT record gives a URL);
// `defaultUrl` stands in when a name yields nothing before any URL or host is known. DNS failures are
// swallowed per name. `resolver` replaces parts of the resolver configuration (tests only).
KVMR_CLIENT_EXPORT BrokerAddress findBrokerAddress(
    const std::string& proto = "https", const std::vector<std::string>& hosts = BROKER_NAMES,
    const std::optional<std::string>& defaultUrl = std::nullopt, const dns::ResolverSettings& resolver = {});

// Checks that `url` has a scheme among `schemes` and a valid host with an optional port, and returns its
// parts. Throws client::Error with the message for the user ("URL not set", "Wrong URL: ...",
// "Unknown URL scheme: ...", "Hostname not set in URL: ..." or the host validator's message).
KVMR_CLIENT_EXPORT SplitURL checkURL(const std::optional<std::string>& url,
                                     const std::vector<std::string>& schemes = {"http", "https"});

// The host name the operating system reports. Throws client::Error.
std::string localHostName();

// The IPv4 address the local host name resolves to, in dotted-decimal form. Throws client::Error with the
// resolver's message.
std::string localHostAddress();

// localHostName(), logged as "Hostname: <name>".
std::string getHostName();

} // namespace client::tools
