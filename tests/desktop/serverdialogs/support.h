#pragma once
// The server dialogs against one test broker per suite: its scenario of authenticators and sign-ins, the
// requests it received, the boxes the dialogs showed (answered at once) and the settings file.

#include "client/app/boxseam.h"
#include "client/store/store.h"

#include "fixtures/broker/test_broker.h"
#include "store/storetest.h"
#include "client/ui/networkrequestdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace serverdialogs {

using client::store::Json;
using kvmr::test::TestBroker;

inline Json reply(Json body) {
    return Json{{"json", std::move(body)}};
}

inline Json authenticators() {
    return Json::array({Json{{"auth", "Internal"}, {"type", "InternalDB"}},
                        Json{{"auth", "IP"}, {"type", "IPAuth"}},
                        Json{{"auth", "LDAP"}, {"type", "SimpleLDAP"}}});
}

// Authenticators listed, every sign-in accepted.
inline Json acceptingBroker() {
    return Json{{"GET /rest/kelvamoor/auth/list", reply({{"result", authenticators()}})},
                {"POST /rest/auth/login", reply({{"result", "ok"}, {"token", "T0KEN"}})},
                {"POST /rest/auth/logout", reply({{"result", "ok"}})}};
}

class BrokerTest : public storetest::LoggingTest {
  protected:
    static void SetUpTestSuite() { broker_ = std::make_unique<TestBroker>(); }
    static void TearDownTestSuite() { broker_.reset(); }

    void SetUp() override {
        storetest::LoggingTest::SetUp();
        broker().setRoutes(acceptingBroker());
        broker().clearRequests();
        std::filesystem::create_directories(configFile().parent_path());
        std::filesystem::remove(configFile());
    }

    static TestBroker& broker() { return *broker_; }

    static std::filesystem::path configFile() { return client::store::Store::defaultConfigFile(); }

    // The requests the broker received on one path (keys unordered, as the broker read them).
    static std::vector<nlohmann::json> sent(const std::string& path) {
        std::vector<nlohmann::json> found;
        for (const nlohmann::json& request : broker().requests())
            if (request["path"] == path) found.push_back(request);
        return found;
    }
    static std::vector<nlohmann::json> logins() { return sent("/rest/auth/login"); }

    // Every log record of any level, for searching secrets.
    static std::vector<std::string> allLogLines() {
        std::vector<std::string> lines;
        for (int level : {client::log::DEBUG, client::log::INFO, client::log::WARNING, client::log::ERROR})
            for (std::string& line : kvmr::test::LogCapture::instance().messages(level))
                lines.push_back(std::move(line));
        return lines;
    }

    client::BoxSeam boxes_;

  private:
    static inline std::unique_ptr<TestBroker> broker_;
};

// Cancels the request-task dialog that the next modal broker request opens, once it is up.
class CancelNextRequest {
  public:
    CancelNextRequest() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* task = qobject_cast<ui::tasks::QNetworkRequestDialog*>(widget);
                if (task && task->isRunning() && !done_) {
                    done_ = true;
                    task->reject();
                }
            }
        });
        timer_.start(50);
    }
    bool done() const { return done_; }

  private:
    QTimer timer_;
    bool done_ = false;
};

} // namespace serverdialogs
