#pragma once
// Command-line choices of the benchmarks: a comma-separated list of names, where an empty list means all.

#include <string>

namespace kvmr::bench {

inline bool listed(const std::string& list, const std::string& item) {
    return list.empty() || ("," + list + ",").find("," + item + ",") != std::string::npos;
}

} // namespace kvmr::bench
