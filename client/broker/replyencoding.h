#pragma once
// The content encoding of replies on the Qt network stack. Left to itself, Qt asks every peer for gzip and
// deflate and inflates what comes back in one piece per read, so a few MiB of compressed zeros become
// gigabytes before any count of the body sees them. A request that names its own Accept-Encoding is never
// inflated by Qt (HTTP/1.1 and HTTP/2 alike): asking for identity keeps the bytes counted the bytes received.

#include "client/core/clientexport.h"

#include <string>

class QNetworkReply;
class QNetworkRequest;

namespace client {

// Asks the peer for the body as it is, so Qt leaves it as it arrives.
KVMR_CLIENT_EXPORT void askForIdentity(QNetworkRequest& request);

// The content coding `reply` announces although identity was asked for, printable and cut short; empty when
// it announces none (or identity).
KVMR_CLIENT_EXPORT std::string unaskedEncoding(const QNetworkReply& reply);

// The failure for such a reply, without its subject: "compressed (gzip) although ...".
KVMR_CLIENT_EXPORT std::string unaskedEncodingText(const std::string& encoding);

} // namespace client
