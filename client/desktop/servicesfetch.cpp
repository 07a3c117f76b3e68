#include "client/desktop/servicesfetch.h"

#include "client/broker/kelvamoor.h"

namespace client::desktop {

bool shownFor(const ServiceRecord& record, std::optional<QString>& selected) {
    if (record.group && !selected) selected = record.group;
    return record.group == selected;
}

std::vector<ServiceRecord> fetchServices(kelvamoor::KELVAMOOR& api) {
    return ServiceRecord::listFromJson(api.connection());
}

QString pictureKey(const QString& id) {
    return id.mid(id.lastIndexOf('/') + 1);
}

void pictureIds(const std::vector<ServiceRecord>& records, std::optional<QString> selected,
                QStringList& shown, QStringList& others) {
    for (const ServiceRecord& record : records) {
        const bool show = shownFor(record, selected);
        if (record.img_url) (show ? shown : others) << pictureKey(*record.img_url);
    }
}

} // namespace client::desktop
