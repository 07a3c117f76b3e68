#pragma once
// The desktop list's background request: signs in and fetches the service list, read into checked records.
// Runs on a worker thread with a broker client that no other thread uses meanwhile. The pictures are
// fetched afterwards, while the list is already shown (picturefetch.h).

#include "client/desktop/servicerecord.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace client::kelvamoor {
class KELVAMOOR;
}

namespace client::desktop {

// The broker's list as the desktop list shows it.
struct Services {
    std::vector<ServiceRecord> records;
    long long leftOut = 0; // desktops past ServiceSieve::MAX_DESKTOPS
};

// The checked records of `api.connection()`, sifted (ServiceSieve) while the reply is parsed; what was
// skipped is logged once. Throws what the request throws, and client::Error for an answer that is no list.
Services fetchServices(kelvamoor::KELVAMOOR& api);

// Whether the list shows `record`, given the job group selected so far; the first record with a job group
// selects it when none is.
bool shownFor(const ServiceRecord& record, std::optional<QString>& selected);

// The picture names (pictureKey) of `records`: of those the list shows for the job group `selected`, and of
// the others (fetched too, so that the cache holds them when another job group is chosen).
void pictureIds(const std::vector<ServiceRecord>& records, std::optional<QString> selected,
                QStringList& shown, QStringList& others);

// The host[:port] of an address, without user information; empty when it has none.
QString hostPort(const QString& url);

} // namespace client::desktop
