#pragma once
// A and TXT look-ups through the system's stub resolver (glibc res_nsearch): relative names are completed
// with the search domains of the resolver configuration, and time-outs, retries and name servers are the
// system's own. Each Resolver owns its resolver state, so look-ups on different threads do not meet.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct __res_state;

namespace client::dns {

// Replaces parts of the system's resolver configuration. Only tests use it, to ask a name server of their
// own on loopback; the program always takes the system's configuration as it is.
struct ResolverSettings {
    std::optional<std::pair<std::string, unsigned short>> nameserver; // IPv4 address and port
    std::optional<std::vector<std::string>> searchDomains;            // at most six
};

class Resolver {
  public:
    // Throws client::Error when the resolver configuration cannot be loaded.
    explicit Resolver(const ResolverSettings& settings = {});
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // The addresses of the A records in answer order, in dotted-decimal form. Throws client::Error when the
    // query fails (no such name, no record of the type, no answer, a malformed answer).
    std::vector<std::string> addresses(const std::string& name);

    // The TXT records in answer order, each record's strings joined by one blank.
    std::vector<std::string> texts(const std::string& name);

  private:
    std::vector<std::vector<unsigned char>> query(const std::string& name, int type);

    std::unique_ptr<struct __res_state> state_;
    std::vector<std::string> searchDomains_; // owns what state_->dnsrch points to
};

} // namespace client::dns
