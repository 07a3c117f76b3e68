#pragma once
// The client library's version record, fixed when the library is loaded.

#include <ctime>
#include <string>

namespace client {

struct VersionRecord {
    std::string VERSION; // "3.3.0"
    std::string MINOR;   // "0"
    std::string BUILD;   // equal to MINOR
    std::string title;   // "client"
    std::string version; // equal to VERSION
    std::string build;   // local date at library load, "%g%j"
};

const VersionRecord& versionRecord();

// "%g%j" of the given local time: ISO week-based year (two digits) and the day of the year.
std::string buildStamp(const std::tm& localTime);

} // namespace client
