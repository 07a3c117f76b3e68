#include "client/tools/tools.h"

#include "client/core/textforms.h"

#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/tools/validate/validate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace client::tools {

using text::isEmpty;

namespace {

// No broker URL is anywhere near this long; a longer record would only flood the log.
constexpr size_t BROKER_URL_MAX_BYTES = 2048;

// Why a TXT record is no broker URL, as the log may show it; nothing for one that may be.
std::optional<std::string> refusedBrokerURL(const std::string& record) {
    if (record.size() > BROKER_URL_MAX_BYTES) return std::to_string(record.size()) + " bytes";
    // A control character or invalid UTF-8 would forge log lines; user information would be sent and logged
    // with every request.
    if (!text::isPrintable(record) || brokerAddressFault(record)) return shownAddress(record);
    return std::nullopt;
}

} // namespace

BrokerAddress findBrokerAddress(const std::string& proto, const std::vector<std::string>& hosts,
                                const std::optional<std::string>& defaultUrl,
                                const dns::ResolverSettings& resolverSettings) {
    std::optional<std::string> url, host;
    std::unique_ptr<dns::Resolver> resolver;
    for (const auto& name : hosts) {
        try {
            if (!resolver) resolver = std::make_unique<dns::Resolver>(resolverSettings);
            const auto addresses = resolver->addresses(name);
            if (!addresses.empty()) host = addresses.front();
            auto texts = resolver->texts(name);
            if (!texts.empty()) {
                std::string found = std::move(texts.front());
                found.erase(std::remove(found.begin(), found.end(), '"'), found.end());
                if (const auto refused = refusedBrokerURL(found))
                    logger().warning("DNS TXT record of %s is no broker URL: %s", name, *refused);
                else
                    url = std::move(found);
            }
        } catch (const std::exception&) {
            // Nothing for this name: keep what the earlier names gave.
        }
        if (isEmpty(url) && !isEmpty(host))
            url = proto + "://" + *host + "/";
        else if (isEmpty(url) || isEmpty(host))
            url = defaultUrl;
    }
    if (url) {
        const size_t end = url->find_last_not_of('/');
        url->erase(end == std::string::npos ? 0 : end + 1);
    }
    // A default from the environment has not been checked: its user information stays out of the log.
    logger().debug("Find broker url: %s,  host: %s",
                   url ? std::optional<std::string>(shownAddress(*url)) : url, host);
    return {url, host};
}

SplitURL checkURL(const std::optional<std::string>& url, const std::vector<std::string>& schemes) {
    if (isEmpty(url)) throw Error("URL not set");
    SplitURL parts = splitURL(*url);
    if (parts.scheme.empty()) throw Error("Wrong URL: " + redact::url(text::printable(*url)));
    if (std::find(schemes.begin(), schemes.end(), parts.scheme) == schemes.end())
        throw Error("Unknown URL scheme: " + parts.scheme);
    if (parts.netloc.empty()) throw Error("Hostname not set in URL: " + redact::url(text::printable(*url)));
    (void)validate::hostsocket(QString::fromStdString(parts.netloc));
    return parts;
}

std::string localHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) throw Error(std::strerror(errno));
    return name;
}

std::string localHostAddress() {
    const std::string name = localHostName();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (status != 0) throw Error(status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    return text;
}

std::string getHostName() {
    std::string name = localHostName();
    logger().info("Hostname: " + name);
    return name;
}

} // namespace client::tools
