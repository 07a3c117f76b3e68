#pragma once
// Helpers of the desktop suite: waiting on the event loop, the log file, a fresh settings file.

#include "client/core/config.h"
#include "client/store/store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace desktoptest {

// Runs the event loop until `done` or `ms` milliseconds passed; answers `done()`.
inline bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

inline std::string logText() {
    const client::Config& c = client::config();
    std::ifstream in(c.LOG_FILENAME);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The log written after this object was made.
class LogTail {
  public:
    LogTail() : start_(logText().size()) {}
    std::string text() const {
        std::string all = logText();
        return all.size() >= start_ ? all.substr(start_) : all;
    }

  private:
    std::size_t start_;
};

inline void removeSettingsFile() {
    std::remove(client::store::Store::defaultConfigFile().c_str());
}

} // namespace desktoptest
