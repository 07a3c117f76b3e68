// Broker discovery against a real dnsmasq on loopback. Every case has its own search domain, so the
// relative names "daas" and "vdi" reach the records of that case only.

#include "client/core/config.h"
#include "client/tools/dns.h"
#include "client/core/error.h"
#include "client/tools/tools.h"
#include "client/core/textforms.h"
#include "support/logcapture.h"
#include "support/secrets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using client::dns::ResolverSettings;
using client::tools::BrokerAddress;
using client::tools::findBrokerAddress;

namespace {

// A loopback port that is free for UDP and TCP right now (dnsmasq listens on both).
unsigned short freePort() {
    for (;;) {
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length);
        const bool tcpFree = ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(udp);
        ::close(tcp);
        if (tcpFree) return ntohs(address.sin_port);
    }
}

// Strings of a TXT record of about 3 KB after "https://l.example.com/": the resolver joins them with blanks,
// in place of the commas.
std::string longTxtStrings() {
    std::string strings(200, 'a');
    for (int i = 0; i < 11; ++i)
        strings += "," + std::string(250, 'a');
    return strings;
}
size_t longTxtRecordSize() {
    return std::string("https://l.example.com/").size() + longTxtStrings().size();
}

// One dnsmasq serving the records of every case; started once, stopped by its PID.
class DnsServer : public ::testing::Environment {
  public:
    static inline unsigned short port = 0;

    void SetUp() override {
        // Another program may take the port between our choice and dnsmasq's bind: then try another.
        for (int attempt = 0; attempt < 5; ++attempt)
            if (start()) return;
        FAIL() << "dnsmasq did not start";
    }

    // Starts dnsmasq on a free port and waits until it answers; false when it ended or stayed silent.
    bool start() {
        port = freePort();
        std::vector<std::string> args = {
            "/usr/sbin/dnsmasq",
            "--keep-in-foreground",
            "--conf-file=/dev/null",
            "--no-resolv",
            "--no-hosts",
            "--listen-address=127.0.0.1",
            "--bind-interfaces",
            "--port=" + std::to_string(port),
            "--pid-file=",
            // Names outside the records are answered "no such name" instead of being forwarded.
            "--local=/test/",
            "--local=//",
            // the probe
            "--host-record=ready.probe.test,127.0.0.9",
            // A and TXT on "daas"
            "--host-record=daas.both.test,10.0.0.1",
            "--txt-record=daas.both.test,https://b1.example.com/",
            // only "vdi", only an A record
            "--host-record=vdi.vdionly.test,10.0.0.2",
            // A and TXT on "daas", A only on "vdi"
            "--host-record=daas.mixed.test,10.0.0.1",
            "--txt-record=daas.mixed.test,https://u1.example.com",
            "--host-record=vdi.mixed.test,10.0.0.2",
            // TXT without A on "daas"
            "--txt-record=daas.txtonly.test,https://never.example.com",
            // A only on "daas"
            "--host-record=daas.daasaddress.test,10.0.0.1",
            // several trailing slashes
            "--txt-record=daas.slashes.test,https://s.example.com///",
            "--host-record=daas.slashes.test,10.0.0.3",
            // one empty string
            "--txt-record=daas.emptytxt.test,",
            "--host-record=daas.emptytxt.test,10.0.0.4",
            // two strings and a double quote
            "--txt-record=daas.strings.test,https://q.example.com/a,b\"c",
            "--host-record=daas.strings.test,10.0.0.5",
            // A only on "daas"; "vdi" an alias of a name without an IPv4 address but with a TXT record
            "--host-record=daas.alias.test,10.0.0.6",
            "--cname=vdi.alias.test,target.alias.test",
            "--host-record=target.alias.test,::1",
            "--txt-record=target.alias.test,https://alias.example.com",
            // TXT records that would forge log lines: a line break, an escape sequence, a Latin-1 byte
            "--host-record=daas.forged.test,10.0.0.7",
            "--txt-record=daas.forged.test,https://f.example.com\r\n[ERROR] forged",
            "--host-record=daas.escape.test,10.0.0.8",
            "--txt-record=daas.escape.test,https://e.example.com\x1b[2J",
            "--host-record=daas.latin.test,10.0.0.9",
            "--txt-record=daas.latin.test,https://caf\xe9.example.com",
            // A TXT record with a password, and one far longer than any URL
            "--host-record=daas.userinfo.test,10.0.0.10",
            "--txt-record=daas.userinfo.test,https://u:" + kvmr::test::secrets::ADDRESS_PASSWORD +
                "@u.example.com",
            // The password behind one slash and behind three: the HTTP transfer reads both as user
            // information
            "--host-record=daas.oneslash.test,10.0.0.12",
            "--txt-record=daas.oneslash.test,http:/u:" + kvmr::test::secrets::ADDRESS_PASSWORD +
                "@u.example.com:8080",
            "--host-record=daas.threeslashes.test,10.0.0.13",
            "--txt-record=daas.threeslashes.test,http:///u:" + kvmr::test::secrets::ADDRESS_PASSWORD +
                "@u.example.com",
            // Addresses parsers read apart: one slash or three after the scheme, an "@" in the path
            "--host-record=daas.oneslashhost.test,10.0.0.14",
            "--txt-record=daas.oneslashhost.test,http:/h.example.com",
            "--host-record=daas.threeslasheshost.test,10.0.0.15",
            "--txt-record=daas.threeslasheshost.test,https:///h.example.com",
            "--host-record=daas.atinpath.test,10.0.0.16",
            "--txt-record=daas.atinpath.test,https://p.example.com/u@h.example.com",
            "--host-record=daas.long.test,10.0.0.11",
            "--txt-record=daas.long.test,https://l.example.com/" + longTxtStrings(),
        };
        if (::geteuid() == 0) args.push_back("--user=root");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::access(argv[0], X_OK) != 0) {
            ADD_FAILURE() << "dnsmasq is missing (scripts/install-deps installs it)";
            return false;
        }
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;

        // Ready once it answers; at most ten seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            try {
                client::dns::Resolver resolver(settings("probe.test"));
                if (resolver.addresses("ready") == std::vector<std::string>{"127.0.0.9"}) return true;
            } catch (const client::Error&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        TearDown();
        return false;
    }

    void TearDown() override {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    static ResolverSettings settings(const std::string& searchDomain) {
        ResolverSettings s;
        s.nameserver = std::make_pair(std::string("127.0.0.1"), port);
        s.searchDomains = std::vector<std::string>{searchDomain};
        return s;
    }

  private:
    pid_t pid_ = -1;
};

const auto* const dnsServer = ::testing::AddGlobalTestEnvironment(new DnsServer);

BrokerAddress discover(const std::string& searchDomain, const std::optional<std::string>& defaultUrl) {
    return findBrokerAddress("https", client::tools::BROKER_NAMES, defaultUrl,
                             DnsServer::settings(searchDomain));
}

} // namespace

TEST(FindBrokerAddress, answersFromDns) {
    const std::optional<std::string> none;
    const std::string d = "https://default.example.com/";
    struct Case {
        std::string domain;
        std::optional<std::string> defaultUrl;
        std::optional<std::string> url, host;
    } cases[] = {
        {"nothing.test", none, none, none},
        {"nothing.test", d, "https://default.example.com", none},
        {"both.test", none, "https://b1.example.com", "10.0.0.1"},
        {"vdionly.test", none, "https://10.0.0.2", "10.0.0.2"},
        {"mixed.test", none, "https://u1.example.com", "10.0.0.2"},
        // The TXT record of a name without an A record is never asked for.
        {"txtonly.test", d, "https://default.example.com", none},
        // An answer that holds only the alias is no A record: the TXT record behind it is not asked for.
        {"alias.test", none, "https://10.0.0.6", "10.0.0.6"},
        {"vdionly.test", d, "https://default.example.com", "10.0.0.2"},
        {"daasaddress.test", d, "https://10.0.0.1", "10.0.0.1"},
        {"slashes.test", none, "https://s.example.com", "10.0.0.3"},
        {"emptytxt.test", none, "https://10.0.0.4", "10.0.0.4"},
        {"strings.test", none, "https://q.example.com/a bc", "10.0.0.5"},
    };
    for (const auto& c : cases) {
        const BrokerAddress found = discover(c.domain, c.defaultUrl);
        EXPECT_EQ(found.url, c.url) << c.domain << " default " << c.defaultUrl.value_or("None");
        EXPECT_EQ(found.host, c.host) << c.domain << " default " << c.defaultUrl.value_or("None");
    }
}

TEST(FindBrokerAddress, aTxtRecordThatIsNoUrlIsLoggedSafely) {
    const struct {
        std::string domain, url, logged;
    } cases[] = {
        {"forged.test", "https://10.0.0.7", "https://f.example.com\\x0d\\x0a[ERROR] forged"},
        {"escape.test", "https://10.0.0.8", "https://e.example.com\\x1b[2J"},
        {"latin.test", "https://10.0.0.9", "https://caf\xef\xbf\xbd.example.com"},
        // The password stays out of the log and of every request.
        {"userinfo.test", "https://10.0.0.10", "https://*****@u.example.com"},
        {"oneslash.test", "https://10.0.0.12", "http:/*****@u.example.com:8080"},
        {"threeslashes.test", "https://10.0.0.13", "http:///*****@u.example.com"},
        // Where the host lies, parsers disagree.
        {"oneslashhost.test", "https://10.0.0.14", "http:/h.example.com"},
        {"threeslasheshost.test", "https://10.0.0.15", "https:///h.example.com"},
        {"atinpath.test", "https://10.0.0.16", "https://p.example.com/*****"},
        // Named by its size, not written out.
        {"long.test", "https://10.0.0.11", std::to_string(longTxtRecordSize()) + " bytes"},
    };
    for (const auto& c : cases) {
        kvmr::test::LogCapture::instance().clear();
        const BrokerAddress found = discover(c.domain, std::nullopt);
        EXPECT_EQ(found.url, c.url) << c.domain;
        EXPECT_EQ(kvmr::test::LogCapture::instance().messages(client::log::WARNING),
                  std::vector<std::string>{"DNS TXT record of daas is no broker URL: " + c.logged});
        const std::string log = kvmr::test::LogCapture::instance().text();
        // One record a line: nothing but the records' own line ends.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
                  std::ptrdiff_t(kvmr::test::LogCapture::instance().mentions("")))
            << log;
        EXPECT_TRUE(client::text::isValidUtf8(log)) << log;
        EXPECT_EQ(log.find(kvmr::test::secrets::ADDRESS_PASSWORD), std::string::npos) << log;
    }
}

TEST(FindBrokerAddress, defaultFromEnvironment) {
    // KVMR_VDI_URL is set for this test program; the launcher hands it over as the default.
    ASSERT_EQ(client::config().VDI_URL_DEFAULT, "https://fallback.example.com//");
    const BrokerAddress found = discover("nothing.test", client::config().VDI_URL_DEFAULT);
    EXPECT_EQ(found.url, "https://fallback.example.com");
    EXPECT_EQ(found.host, std::nullopt);
}

TEST(FindBrokerAddress, noNamesNoDefault) {
    const BrokerAddress found =
        findBrokerAddress("https", {}, "https://default.example.com", DnsServer::settings("both.test"));
    EXPECT_EQ(found.url, std::nullopt);
    EXPECT_EQ(found.host, std::nullopt);
}

TEST(FindBrokerAddress, otherProtocolAndNames) {
    const BrokerAddress found =
        findBrokerAddress("http", {"vdi", "daas"}, std::nullopt, DnsServer::settings("mixed.test"));
    EXPECT_EQ(found.url, "https://u1.example.com");
    EXPECT_EQ(found.host, "10.0.0.1");
    EXPECT_EQ(findBrokerAddress("http", {"vdi"}, std::nullopt, DnsServer::settings("vdionly.test")).url,
              "http://10.0.0.2");
}

TEST(Resolver, recordsInAnswerOrder) {
    client::dns::Resolver resolver(DnsServer::settings("strings.test"));
    EXPECT_EQ(resolver.texts("daas"), std::vector<std::string>{"https://q.example.com/a b\"c"});
    EXPECT_THROW(resolver.addresses("missing"), client::Error);
    EXPECT_THROW(resolver.texts("daas.vdionly.test."), client::Error);
}
