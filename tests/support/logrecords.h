#pragma once
// The process's log file as the tests read it: its size now, and the records or the text written since then.

#include "client/core/config.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kvmr::test {

inline std::string readLog() {
    std::ifstream in(client::config().LOG_FILENAME);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The messages of the records written since `from`, each as "LEVEL message" (first line only).
inline std::vector<std::string> recordsSince(size_t from) {
    std::vector<std::string> records;
    std::istringstream lines(readLog().substr(from));
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("] [client] ");
        if (line.empty() || line[0] != '[' || at == std::string::npos) continue;
        const size_t levelStart = line.rfind("] [", at - 1);
        records.push_back(line.substr(levelStart + 3, at - levelStart - 3) + " " + line.substr(at + 11));
    }
    return records;
}

// The log file's text written after this object was made.
class LogTail {
  public:
    LogTail() : start_(readLog().size()) {}
    std::string text() const {
        std::string all = readLog();
        return all.size() >= start_ ? all.substr(start_) : all;
    }

  private:
    size_t start_;
};

} // namespace kvmr::test
