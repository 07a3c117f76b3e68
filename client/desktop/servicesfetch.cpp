/*
 * Fetches the service list through a sieve that judges each item as the reply is parsed, and
 * decides which records and pictures belong to the selected job group.
 */
#include "client/desktop/servicesfetch.h"

#include "client/broker/kelvamoor.h"
#include "client/tools/urlsplit.h"

namespace client::desktop {

bool shownFor(const ServiceRecord& record, std::optional<QString>& selected) {
    if (record.group && !selected) selected = record.group;
    // With none selected, records given as no group, group "A", no group come out shown, shown
    // (selecting "A"), then hidden.
    return record.group == selected;
}

Services fetchServices(kelvamoor::KELVAMOOR& api) {
    ServiceSieve sieve;
    jsontext::Sifting<kelvamoor::Json> sifting;
    sifting.member = &ServiceRecord::reads;
    sifting.keep = [&sieve](const kelvamoor::Json& item) { return sieve.keep(item); };
    Services services;
    // keep runs for each item during parsing; records, leftOut and report must come after this
    // call, since they read what keep counted.
    services.records = sieve.records(api.connection(std::nullopt, std::nullopt, sifting));
    services.leftOut = sieve.leftOut();
    sieve.report();
    return services;
}

QString hostPort(const QString& url) {
    try {
        const std::string netloc = splitURL(url.toStdString()).netloc;
        return QString::fromStdString(netloc.substr(netloc.rfind('@') + 1)); // npos + 1: all of it
    } catch (const std::exception&) {
        return QString(); // a URL with control characters names no host to show
    }
}

void pictureIds(const std::vector<ServiceRecord>& records, std::optional<QString> selected,
                QStringList& shown, QStringList& others) {
    for (const ServiceRecord& record : records) {
        const bool show = shownFor(record, selected);
        if (record.img_url) (show ? shown : others) << pictureKey(*record.img_url);
    }
}

} // namespace client::desktop
