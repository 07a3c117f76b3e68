#pragma once
// The desktop list's background request: signs in, fetches the service list and readies every picture, so
// that the GUI thread only builds cards. Runs on a worker thread with a broker client that no other thread
// uses meanwhile.

#include "client/desktop/servicerecord.h"

#include <QSize>

#include <optional>
#include <vector>

namespace client::kelvamoor {
class KELVAMOOR;
}

namespace client::desktop {

// The checked records of `api.connection()`, each with its picture fetched into the client's cache (with
// the client's time-out). The pictures of the records that the list will show for the job group `selected`
// are also read and scaled into `pictureSize`. A picture that cannot be had leaves only that picture out.
// Throws what the request throws, and client::Error for an answer that is no list.
std::vector<ServiceRecord> fetchServices(kelvamoor::KELVAMOOR& api, const QSize& pictureSize,
                                         std::optional<QString> selected);

// Whether the list shows `record`, given the job group selected so far; the first record with a job group
// selects it when none is.
bool shownFor(const ServiceRecord& record, std::optional<QString>& selected);

} // namespace client::desktop
