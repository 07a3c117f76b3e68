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
            // A record with a control character or invalid UTF-8 is no URL, and would forge log lines.
            if (!texts.empty() && !isPrintable(texts.front())) {
                logger().warning("DNS TXT record of %s is no broker URL: %s", name,
                                 text::validUtf8(printableURL(texts.front())));
            } else if (!texts.empty()) {
                url = std::move(texts.front());
                url->erase(std::remove(url->begin(), url->end(), '"'), url->end());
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
    logger().debug("Find broker url: %s,  host: %s", url, host);
    return {url, host};
}

SplitURL checkURL(const std::optional<std::string>& url, const std::vector<std::string>& schemes) {
    if (isEmpty(url)) throw Error("URL not set");
    SplitURL parts = splitURL(*url);
    if (parts.scheme.empty()) throw Error("Wrong URL: " + redact::url(printableURL(*url)));
    if (std::find(schemes.begin(), schemes.end(), parts.scheme) == schemes.end())
        throw Error("Unknown URL scheme: " + parts.scheme);
    if (parts.netloc.empty()) throw Error("Hostname not set in URL: " + redact::url(printableURL(*url)));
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
