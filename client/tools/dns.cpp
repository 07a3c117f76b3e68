/*
 * Wraps a private glibc resolver state. The constructor loads the system configuration with
 * res_ninit and may then override the first name server and the search list. query runs
 * res_nsearch into a buffer of the largest DNS message size, parses the answer section and keeps
 * the data of the records that match the type and class IN. addresses and texts turn that data
 * into dotted-decimal strings and joined TXT strings.
 */
#include "client/tools/dns.h"

#include "client/core/error.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>

namespace client::dns {

// The state is value-initialized, so every field starts at zero before res_ninit fills it.
Resolver::Resolver(const ResolverSettings& settings) : state_(new struct __res_state()) {
    if (res_ninit(state_.get()) != 0) throw Error("Failed to load the resolver configuration");

    if (settings.nameserver) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(settings.nameserver->second);
        if (inet_pton(AF_INET, settings.nameserver->first.c_str(), &address.sin_addr) != 1) {
            // The state was already initialized, so it is closed here; a destructor does not run
            // when its constructor throws.
            res_nclose(state_.get());
            throw Error("Invalid name server address: " + settings.nameserver->first);
        }
        // Only the first slot is replaced and nscount is set to 1, so the other name servers of
        // the system are not asked.
        state_->nsaddr_list[0] = address;
        state_->nscount = 1;
    }
    if (settings.searchDomains) {
        // At most MAXDNSRCH domains are kept, e.g. eight given leave the first six; the slot after
        // the last one is set to null to end the list.
        searchDomains_.assign(settings.searchDomains->begin(),
                              settings.searchDomains->begin() +
                                  std::min<size_t>(settings.searchDomains->size(), MAXDNSRCH));
        size_t i = 0;
        // dnsrch points into the strings of searchDomains_, so that vector must not change while
        // the state is in use.
        for (auto& domain : searchDomains_)
            state_->dnsrch[i++] = domain.data();
        state_->dnsrch[i] = nullptr;
    }
}

Resolver::~Resolver() {
    res_nclose(state_.get());
}

std::vector<std::vector<unsigned char>> Resolver::query(const std::string& name, int type) {
    std::vector<unsigned char> answer(NS_MAXMSG);
    const int length =
        res_nsearch(state_.get(), name.c_str(), ns_c_in, type, answer.data(), int(answer.size()));
    if (length < 0) throw Error("DNS query for " + name + " failed: " + hstrerror(state_->res_h_errno));

    ns_msg message;
    // The length is clamped to the buffer, since res_nsearch can report a length beyond it when
    // the answer was truncated.
    if (ns_initparse(answer.data(), std::min<int>(length, int(answer.size())), &message) < 0)
        throw Error("Malformed DNS answer for " + name);
    std::vector<std::vector<unsigned char>> records;
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) < 0) throw Error("Malformed DNS answer for " + name);
        if (ns_rr_type(record) != type || ns_rr_class(record) != ns_c_in) continue; // a CNAME on the way
        records.emplace_back(ns_rr_rdata(record), ns_rr_rdata(record) + ns_rr_rdlen(record));
    }
    // An answer that holds only an alias has no record of the type either.
    if (records.empty()) throw Error("No record of the type for " + name);
    return records;
}

std::vector<std::string> Resolver::addresses(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& data : query(name, ns_t_a)) {
        // The data of an A record is exactly four bytes; any other length counts as malformed.
        if (data.size() != 4) throw Error("Malformed DNS answer for " + name);
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, data.data(), text, sizeof text);
        out.emplace_back(text);
    }
    return out;
}

std::vector<std::string> Resolver::texts(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& data : query(name, ns_t_txt)) {
        std::string text;
        for (size_t at = 0; at < data.size();) {
            if (at > 0) text += ' ';
            // TXT data is a row of strings, each led by a length byte, e.g. 0x02 'h' 'i' 0x01 'x'
            // gives "hi x"; a length that runs past the data is malformed.
            const size_t length = data[at++];
            if (at + length > data.size()) throw Error("Malformed DNS answer for " + name);
            text.append(reinterpret_cast<const char*>(data.data()) + at, length);
            at += length;
        }
        out.push_back(std::move(text));
    }
    return out;
}

} // namespace client::dns
