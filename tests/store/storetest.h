#pragma once
// Helpers of the settings-file suites: a private directory, whole-file reads and writes, a test that starts
// with no log records, and a credential back-end that keeps its PSKs in memory.

#include "client/core/error.h"
#include "client/store/lcred/base.h"
#include "client/core/log.h"
#include "client/store/settings.h"

#include "support/logcapture.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace storetest {

namespace fs = std::filesystem;
using client::store::Json;

using kvmr::test::LogCapture;
using TempDir = kvmr::test::TempDir;

inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline Json readJson(const fs::path& p) {
    return Json::parse(readText(p));
}

// A test that starts with no log records.
class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override { LogCapture::instance().clear(); }
    static std::vector<std::string> errors() { return LogCapture::instance().messages(client::log::ERROR); }
};

// A credential store in memory: PSKs by service and user name, shared by every back-end object made from
// one factory. `failing` makes every hook throw; `forgetful` makes the store keep nothing.
struct MemoryKeys {
    std::map<std::pair<std::string, std::string>, std::string> psks;
    bool failing = false;
    bool forgetful = false;
};

class MemoryCredential : public client::lcred::CredentialBase {
  public:
    MemoryCredential(std::shared_ptr<MemoryKeys> keys, const std::string& service, const std::string& psk)
        : CredentialBase(service, psk), keys_(std::move(keys)) {}

  protected:
    std::optional<std::string> _getPassword(const std::string& username) override {
        check();
        auto it = keys_->psks.find({service_.value_or(""), username});
        if (it == keys_->psks.end()) return std::nullopt;
        return it->second;
    }
    void _setPassword(const std::string& username, const std::string& password) override {
        check();
        if (!keys_->forgetful) keys_->psks[{service_.value_or(""), username}] = password;
    }
    void _deletePassword(const std::string& username) override {
        check();
        keys_->psks.erase({service_.value_or(""), username});
    }

  private:
    void check() const {
        if (keys_->failing) throw client::Error("credential store offline");
    }
    std::shared_ptr<MemoryKeys> keys_;
};

inline client::store::CredentialFactory memoryFactory(std::shared_ptr<MemoryKeys> keys) {
    return [keys](const std::string& service, const std::string& psk) {
        return std::make_unique<MemoryCredential>(keys, service, psk);
    };
}

} // namespace storetest
