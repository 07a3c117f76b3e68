// The web-kit view on a broker behind a server that compresses whatever a request accepts. Qt left to itself
// accepts gzip and deflate, and a compressed JSON reply is dropped at its headers: the page asks for every
// body as it is, and reads its portal and its JSON replies.

#include "browser/browsertest.h"
#include "client/app/boxseam.h"
#include "client/browser/mainwindow.h"
#include "client/browser/viewchoice.h"
#include "fixtures/broker/test_broker.h"
#include "support/logrecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace browsertest;

TEST(WebKitEncoding, aBrokerThatCompressesWhenAskedServesEveryRequestAsItIs) {
    kvmr::test::TestBroker::Options options;
    options.honourEncoding = true;
    kvmr::test::TestBroker broker(options);
    const std::string portal =
        "<html><head><title>Portal</title></head><body>Portal<script>"
        "setTimeout(function() { var x = new XMLHttpRequest(); x.open('GET', '/answer'); x.send(); }, 300);"
        "</script></body></html>";
    broker.setRoutes({{"GET /portal", {{"body", portal}, {"content_type", "text/html"}}},
                      {"GET /answer", {{"json", {{"note", "as it is"}}}}}});
    const size_t logStart = kvmr::test::readLog().size();
    client::BoxSeam seam; // a box would wait for an answer
    client::Options args;
    args.url = broker.url() + "/portal";
    client::browser::MainWindow window(args, client::browser::chosenView());
    const auto readOrDropped = [&](const std::string& record) {
        return record == "DEBUG Recieve data: {\"note\":\"as it is\"}" ||
               record.rfind("ERROR JSON reply dropped, ", 0) == 0;
    };
    ASSERT_TRUE(waitFor(
        [&] {
            const auto records = kvmr::test::recordsSince(logStart);
            return std::any_of(records.begin(), records.end(), readOrDropped);
        },
        60000));
    const auto records = kvmr::test::recordsSince(logStart);
    EXPECT_EQ(count(records, "DEBUG Recieve data: {\"note\":\"as it is\"}"), 1u);
    EXPECT_EQ(count(records, "ERROR JSON reply dropped, "), 0u);
    EXPECT_EQ(window.browser->widget()->property("status").toInt(), 4) << "the portal is shown";
    EXPECT_TRUE(seam.seen().empty());

    const std::pair<const char*, const char*> asked[] = {
        {"/portal", "the portal page"},
        {"/answer", "the page's JSON request"},
    };
    for (const auto& [path, what] : asked) {
        SCOPED_TRACE(what);
        const auto seen = requestsTo(broker, path);
        ASSERT_FALSE(seen.empty());
        for (const auto& request : seen)
            EXPECT_EQ(kvmr::test::TestBroker::header(request, "Accept-Encoding"),
                      std::optional<std::string>("identity"));
    }
}
