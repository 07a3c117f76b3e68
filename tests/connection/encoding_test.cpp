// A broker behind a server that compresses whatever a request accepts. Qt left to itself accepts gzip and
// deflate, and a compressed reply is refused at its headers: the connection window's requests and a script's
// ask for the body as it is, and get it.
#include "fixtures/broker/test_broker.h"
#include "support.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <fstream>

using namespace conntest;

TEST(ConnectionEncoding, ABrokerThatCompressesWhenAskedAnswersEveryRequestAsItIs) {
    kvmr::test::TempDir dir("kvmr-identity");
    const std::string report = (dir.path / "report.json").string();
    const std::string script = requestScript("/answer", report);
    kvmr::test::TestBroker::Options options;
    options.honourEncoding = true;
    kvmr::test::TestBroker broker(options);
    QSettings().setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
    broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")},
                      {"GET /rest/client/tk1/sc1", reply({{"result", transportForm(script)}})},
                      {"GET /rest/client/answer", reply({{"result", "as it is"}})}});

    client::BoxSeam boxes;
    const Outcome o = connectTo("daas://127.0.0.1:" + std::to_string(broker.port()) + "/tk1/sc1");
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    EXPECT_TRUE(texts(boxes).isEmpty()) << texts(boxes).join("\n").toStdString();
    std::ifstream in(report);
    EXPECT_EQ(nlohmann::json::parse(in, nullptr, false), nlohmann::json({{"result", "as it is"}}));

    const std::pair<const char*, const char*> asked[] = {
        {"/rest/client", "the window's version request"},
        {"/rest/client/tk1/sc1", "the window's transport data request"},
        {"/rest/client/answer", "the script's request"},
    };
    const auto requests = broker.requests();
    for (const auto& [path, who] : asked) {
        SCOPED_TRACE(who);
        size_t seen = 0;
        for (const auto& r : requests) {
            if (r["path"] != path) continue;
            ++seen;
            EXPECT_EQ(kvmr::test::TestBroker::header(r, "Accept-Encoding"),
                      std::optional<std::string>("identity"));
        }
        EXPECT_EQ(seen, 1u);
    }
    QSettings().remove("endpoints");
}
