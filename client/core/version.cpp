#include "client/core/version.h"

#include <ctime>

namespace client {

std::string buildStamp(const std::tm& localTime) {
    char text[16];
    std::strftime(text, sizeof text, "%g%j", &localTime);
    return text;
}

namespace {
VersionRecord makeRecord() {
    VersionRecord r;
    r.VERSION = "3.3.0";
    r.MINOR = "0";
    r.BUILD = r.MINOR;
    r.title = "client";
    r.version = r.VERSION;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    r.build = buildStamp(local);
    return r;
}

// Made when the library loads, as the record of that start of the program.
const VersionRecord loadedRecord = makeRecord();
} // namespace

const VersionRecord& versionRecord() {
    return loadedRecord;
}

} // namespace client
