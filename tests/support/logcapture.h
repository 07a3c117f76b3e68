#pragma once
// Every record of the client logger, from DEBUG up, kept for the test to read.

#include "client/core/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kvmr::test {

// Every record of the client logger, from DEBUG up.
class LogCapture : public client::log::Handler {
  public:
    static LogCapture& instance() {
        static std::shared_ptr<LogCapture> capture = [] {
            auto made = std::make_shared<LogCapture>();
            client::logger().setLevel(client::log::DEBUG);
            client::logger().addHandler(made);
            return made;
        }();
        return *capture;
    }

    void handle(const client::log::Record& record) override {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }

    std::vector<std::string> messages(int level) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> found;
        for (const auto& r : records_)
            if (r.level == level) found.push_back(r.message);
        return found;
    }

    // Every record's level name and message, one per line.
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& r : records_)
            all += client::log::levelName(r.level) + " " + r.message + "\n";
        return all;
    }

    // The number of records holding `text` anywhere, at any level.
    size_t mentions(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for (const auto& r : records_)
            if (r.message.find(text) != std::string::npos) ++count;
        return count;
    }

  private:
    std::mutex mutex_;
    std::vector<client::log::Record> records_;
};

} // namespace kvmr::test
