#include "client/desktop/servicesfetch.h"

#include "client/broker/kelvamoor.h"

#include <QHash>
#include <QImage>

namespace client::desktop {

bool shownFor(const ServiceRecord& record, std::optional<QString>& selected) {
    if (record.group && !selected) selected = record.group;
    return record.group == selected;
}

std::vector<ServiceRecord> fetchServices(kelvamoor::KELVAMOOR& api, const QSize& pictureSize,
                                         std::optional<QString> selected) {
    std::vector<ServiceRecord> records = ServiceRecord::listFromJson(api.connection());
    // Many desktops share a picture: read and scale each file once per answer.
    QHash<QString, QImage> scaled;
    for (ServiceRecord& record : records) {
        const bool shown = shownFor(record, selected);
        if (!record.img_url) continue;
        // Every picture is fetched, so that the cache holds them when another job group is chosen.
        std::optional<std::string> path = api.srvimg(record.img_url->toStdString());
        if (!path) continue;
        record.picturePath = QString::fromStdString(*path);
        if (!shown) continue;
        auto known = scaled.constFind(*record.picturePath);
        if (known == scaled.constEnd())
            known = scaled.insert(*record.picturePath,
                                  QImage(*record.picturePath)
                                      .scaled(pictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        record.picture = *known;
        record.pictureRead = true;
    }
    return records;
}

} // namespace client::desktop
