// The connection chain against the scripted test broker: requests, headers, retries, the upgrade path,
// error replies and certificate approval.
#include "fixtures/broker/compressedreplies.h"
#include "fixtures/broker/test_broker.h"

#include "client/connection/connection.h"
#include "client/core/jsontext.h"
#include "client/script/host.h"
#include "core/jsonshapes.h"
#include "support.h"
#include "support/childrun.h"
#include "support/logcapture.h"
#include "support/manyvalues.h"
#include "support/secrets.h"
#include "support/tableparts.h"
#include "support/tempdir.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <QSettings>
#include <QTimer>

namespace {
using namespace conntest;

class ConnectionChain : public ::testing::Test {
  protected:
    void SetUp() override {
        QSettings settings;
        settings.remove("ssl");
        settings.setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
        settings.setValue("endpoints/127.0.0.1:" + QString::number(broker.tlsPort()), true);
    }
    std::string daas() const { return "daas://127.0.0.1:" + std::to_string(broker.port()); }
    std::string daass() const { return "daass://127.0.0.1:" + std::to_string(broker.tlsPort()); }
    std::vector<std::string> paths() const {
        std::vector<std::string> seen;
        for (const auto& r : broker.requests())
            seen.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
        return seen;
    }

    kvmr::test::TestBroker broker{{/*tls=*/true}};
};

} // namespace

TEST_F(ConnectionChain, VersionRetryThenTransportData) {
    broker.setRoutes(
        {{"GET /rest/client", {reply({{"error", "Busy"}, {"retryable", "1"}}), versionReply("2.2.0")}},
         {"GET /rest/client/tk1/sc1", reply({{"result", transportForm("")}})}});
    client::BoxSeam boxes;
    Outcome o = connectTo(daas() + "/tk1/sc1/ignored?x=1");
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    EXPECT_TRUE(titles(boxes).isEmpty());

    EXPECT_EQ(paths(),
              (std::vector<std::string>{"GET /rest/client", "GET /rest/client", "GET /rest/client/tk1/sc1"}));
    const auto requests = broker.requests();
    const auto& transport = requests.back();
    EXPECT_EQ(transport["args"]["version"], "3.3.0");
    EXPECT_FALSE(transport["args"]["hostname"].get<std::string>().empty());
    std::map<std::string, std::string> headers;
    for (const auto& h : transport["headers"])
        headers[h[0]] = h[1];
    EXPECT_EQ(headers["User-Agent"], "Linux - Kelvamoor Client/3.3.0");
    EXPECT_EQ(headers["Connection"], "close");
    EXPECT_EQ(headers.count("X-Auth-Token"), 0u);
}

TEST_F(ConnectionChain, UpgradeRequired) {
    broker.setRoutes({{"GET /rest/client", versionReply("2.10.0")}});
    client::BoxSeam boxes;
    Outcome o = connectTo(daas() + "/tk1/sc1");
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    ASSERT_EQ(titles(boxes).size(), 1);
    EXPECT_EQ(titles(boxes)[0], "Upgrade required");
    EXPECT_EQ(texts(boxes)[0],
              "A newer connector version is required.\nA browser will be opened to download it.");
    EXPECT_EQ(paths(), std::vector<std::string>{"GET /rest/client"});
}

TEST_F(ConnectionChain, FailuresEndInTheErrorBox) {
    // Nesting too deep to copy or write out safely is no broker reply.
    const std::string deep = R"({"result": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
    struct Case {
        nlohmann::json versionRoute;
        std::string text;
    } cases[] = {
        {{{"body", deep}},
         "Broker respose decode error: status 200, no JSON: " + std::to_string(deep.size()) +
             " bytes, JSON nested deeper than 256 levels"},
        {reply({{"error", "Denied"}, {"retryable", 1}}), "Denied"},
        {reply({{"error", ""}}), ""},
        {{{"body", "<html>"}},
         "Broker respose decode error: status 200, no JSON: 6 bytes, parsing stopped at byte 1"},
        // JSON holds no raw NUL: what stands before one is no reply of its own.
        {{{"body", std::string(R"({"result":{"requiredVersion":"2.2.0"}})") + '\0' + "<html>not json"}},
         "Broker respose decode error: status 200, no JSON: 53 bytes, parsing stopped at byte 39"},
        {reply({{"result", {{"downloadUrl", "x"}}}}), "The broker's version reply holds no required version"},
    };
    for (const auto& c : cases) {
        broker.setRoutes({{"GET /rest/client", c.versionRoute}});
        client::BoxSeam boxes;
        Outcome o = connectTo(daas() + "/tk1/sc1");
        EXPECT_TRUE(o.ended && o.withError) << c.text;
        ASSERT_EQ(titles(boxes).size(), 1) << c.text;
        EXPECT_EQ(titles(boxes)[0], "Kelvamoor Client Error");
        EXPECT_EQ(texts(boxes)[0].toStdString(), c.text);
    }

    // A status Qt reports as an error: its own text, whatever the body.
    broker.setRoutes({{"GET /rest/client", {{"status", 500}, {"json", {{"result", "x"}}}}}});
    client::BoxSeam boxes;
    EXPECT_TRUE(connectTo(daas() + "/tk1/sc1").withError);
    ASSERT_EQ(texts(boxes).size(), 1);
    EXPECT_TRUE(texts(boxes)[0].contains("Internal Server Error")) << texts(boxes)[0].toStdString();
}

// A version reply of 20 million empty objects is 57 MiB, under the byte cap, and gigabytes as a tree: it is
// refused at the bound on values while it arrives, in a child whose peak memory is measured apart from the
// broker.
TEST_F(ConnectionChain, AVersionReplyOfTwentyMillionValuesIsRefusedAtItsBound) {
    broker.setRoutes({{"GET /rest/client", kvmr::test::manyValuesReply()}});
    const auto run = kvmr::test::runChild("ConnectionChild.AsksTheParentsBrokerForItsVersion", "many values",
                                          2048, 120, {kvmr::test::brokerPortSetting(broker.port())});
    RecordProperty("peak_MiB", std::to_string(run.peakMiB()));
    EXPECT_TRUE(run.passed()) << run.text();
    EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(160)) << run.text();
}

// What a child's Python writes at the script host's end, which only the host's finalisation runs.
constexpr const char* kHostEnded = "-- the script host ended --";

// The child's refusal ends it while the connection scripts' scope may still be in preparation on a thread of
// the script host (the Qt bindings' set-up): a process that ended without ending the host died now and then
// by a signal after its tests had passed. Many children (one in a hundred or so died), a few at once, as the
// suite runs beside others.
TEST_F(ConnectionChain, ChildrenEndInOrder) {
    broker.setRoutes({{"GET /rest/client", kvmr::test::manyValuesReply()}});
    constexpr int kRuns = 300, kAtOnce = 4;
    std::vector<kvmr::test::ChildRun> runs(kRuns);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kAtOnce; ++i)
        workers.emplace_back([&] {
            for (int run; (run = next++) < kRuns;)
                runs[run] =
                    kvmr::test::runChild("ConnectionChild.AsksTheParentsBrokerForItsVersion", "many values",
                                         2048, 120, {kvmr::test::brokerPortSetting(broker.port())});
        });
    for (std::thread& worker : workers)
        worker.join();
    int signalled = 0, failed = 0, unended = 0;
    const kvmr::test::ChildRun* first = nullptr;
    for (const auto& run : runs) {
        const bool ended = run.output.find(kHostEnded) != std::string::npos;
        signalled += run.signal != 0;
        failed += !run.passed();
        unended += !ended;
        if (!first && (!run.passed() || !ended)) first = &run;
    }
    RecordProperty("signalled", signalled);
    EXPECT_EQ(signalled, 0) << "children ended by a signal, of " << kRuns;
    EXPECT_EQ(failed, 0) << "of " << kRuns;
    EXPECT_EQ(unended, 0) << "children whose script host did not end, of " << kRuns;
    if (first) ADD_FAILURE() << "the first: " << first->text();
}

TEST(ConnectionChild, AsksTheParentsBrokerForItsVersion) {
    if (!kvmr::test::inChild())
        GTEST_SKIP()
            << "runs in children of ConnectionChain.AVersionReplyOfTwentyMillionValuesIsRefusedAtItsBound "
               "and ConnectionChain.ChildrenEndInOrder";
    const auto atEnd = client::script::runSnippet(std::string("import atexit\n"
                                                              "atexit.register(print, '") +
                                                  kHostEnded + "', flush=True)\n");
    ASSERT_TRUE(atEnd.ok) << atEnd.traceback;
    const std::string base = kvmr::test::parentBrokerUrl();
    const std::string port = base.substr(base.rfind(':') + 1);
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + port), true);
    client::BoxSeam boxes;
    const Outcome o = connectTo("daas://127.0.0.1:" + port + "/tk1/sc1", {}, 90000);
    EXPECT_TRUE(o.ended && o.withError);
    ASSERT_EQ(texts(boxes).size(), 1);
    // Given up at the "{" of the value past the bound, after the reply's head and its two values.
    const long long passed = 12 + 3 * (2'000'000 - 2) + 1;
    EXPECT_EQ(texts(boxes)[0].toStdString(),
              "Broker respose decode error: status 200, no JSON: stopped at byte " + std::to_string(passed) +
                  ", JSON of more than 2000000 values");
}

TEST_F(ConnectionChain, RetryableTransportDataAndCancel) {
    broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")},
                      {"GET /rest/client/tk1/sc1", reply({{"error", "Preparing"}, {"retryable", "1"}})}});
    QString shown;
    size_t atCancel = 0;
    // Cancel once the data has been asked for again (the version, then two tries), however long a busy
    // machine takes to get there.
    Outcome o = connectTo(
        daas() + "/tk1/sc1",
        [&](client::KelvamoorConnection& w) {
            auto* poll = new QTimer(&w);
            QObject::connect(poll, &QTimer::timeout, &w, [&, poll, window = &w] {
                if (broker.requests().size() < 3) return;
                poll->stop();
                shown = window->info->text();
                atCancel = broker.requests().size();
                window->cancelPushed();
            });
            poll->start(20);
        },
        60000);
    EXPECT_EQ(shown, "Preparing");
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    // A request already on its way when Cancel was pressed may reach the broker's log a moment later; a
    // window that went on asking would ask again within a few tenths of a second.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    EXPECT_LE(broker.requests().size(), atCancel + 1) << "nothing is asked after Cancel";
}

TEST_F(ConnectionChain, CertificateApproval) {
    broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")},
                      {"GET /rest/client/tk1/sc1", reply({{"result", transportForm("")}})}});
    {
        client::BoxSeam boxes;
        Outcome o = connectTo(daass() + "/tk1/sc1");
        EXPECT_TRUE(o.withError);
        ASSERT_EQ(titles(boxes).size(), 2);
        EXPECT_EQ(titles(boxes)[0], "SSL Warning");
        EXPECT_TRUE(texts(boxes)[0].contains("<b>127.0.0.1</b>"));
        EXPECT_EQ(titles(boxes)[1], "Kelvamoor Client Error");
        EXPECT_TRUE(broker.requests().empty());
    }
    {
        client::BoxSeam boxes(answering(QMessageBox::Yes));
        Outcome o = connectTo(daass() + "/tk1/sc1");
        EXPECT_FALSE(o.withError);
        ASSERT_EQ(titles(boxes).size(), 1) << "asked once per connection at most";
        EXPECT_EQ(broker.requests().size(), 2u);
    }
    {
        client::BoxSeam boxes;
        EXPECT_FALSE(connectTo(daass() + "/tk1/sc1").withError);
        EXPECT_TRUE(titles(boxes).isEmpty()) << "a remembered certificate is not asked again";
    }
}

TEST_F(ConnectionChain, RedirectFromHttpsToHttpRefused) {
    broker.setRoutes({{"GET /rest/client", {{"redirect", "{http}/rest/client"}}}});
    client::BoxSeam boxes(answering(QMessageBox::Yes));
    Outcome o = connectTo(daass() + "/tk1/sc1");
    EXPECT_TRUE(o.withError);
    ASSERT_FALSE(titles(boxes).isEmpty());
    EXPECT_EQ(titles(boxes).back(), "Kelvamoor Client Error");
    for (const auto& r : broker.requests())
        EXPECT_EQ(r["listener"], "https") << "never followed to plain HTTP";
}

TEST_F(ConnectionChain, ConnectionModeEndToEnd) {
    broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")},
                      {"GET /rest/client/tk1/sc1", reply({{"result", transportForm("")}})}});
    char pattern[] = "/tmp/kvmr-e2e-XXXXXX";
    const std::string home = mkdtemp(pattern);
    {
        QSettings approvals(QString::fromStdString(home + "/config/Zarvex/Kelvamoor Client.conf"),
                            QSettings::IniFormat);
        approvals.setValue("endpoints/127.0.0.1:" + QString::number(broker.port()), true);
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/data"));
    program.setProcessEnvironment(env);
    program.start(KVMR_BINARY_DIR "/KelvamoorClient",
                  {"--debug", QString::fromStdString(daas() + "/tk1/sc1")});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /rest/client", "GET /rest/client/tk1/sc1"}));
    const QString log = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(log.contains("Execute script: 0"));
    EXPECT_FALSE(log.contains("sc1")) << "the scrambler never reaches the log";
    std::filesystem::remove_all(home);
}

TEST_F(ConnectionChain, FailureTextsHideTheScramblerAndStayPlain) {
    // Qt's text for a refused status names the URL, scrambler included.
    broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")}});
    {
        client::BoxSeam boxes;
        EXPECT_TRUE(connectTo(daas() + "/tk1/sc1").withError);
        ASSERT_EQ(texts(boxes).size(), 1);
        EXPECT_TRUE(texts(boxes)[0].contains("client/*****/*****?")) << texts(boxes)[0].toStdString();
        EXPECT_FALSE(texts(boxes)[0].contains("sc1")) << texts(boxes)[0].toStdString();
        EXPECT_FALSE(texts(boxes)[0].contains("tk1")) << texts(boxes)[0].toStdString();
    }

    // The broker's error text is shown as it is, not as markup.
    broker.setRoutes({{"GET /rest/client", reply({{"error", "<b>Denied</b>"}})}});
    client::BoxSeam markup;
    EXPECT_TRUE(connectTo(daas() + "/tk1/sc1").withError);
    EXPECT_EQ(texts(markup), QStringList{"<b>Denied</b>"});
    ASSERT_EQ(markup.seen().size(), 1u);
    EXPECT_EQ(markup.seen()[0].textFormat, Qt::PlainText);
}

TEST_F(ConnectionChain, UpgradeWithoutDownloadPageIsAnError) {
    broker.setRoutes({{"GET /rest/client", reply({{"result", {{"requiredVersion", "2.3.0"}}}})}});
    client::BoxSeam boxes;
    EXPECT_TRUE(connectTo(daas() + "/tk1/sc1").withError);
    EXPECT_EQ(titles(boxes), (QStringList{"Upgrade required", "Kelvamoor Client Error"}));
}

TEST_F(ConnectionChain, WindowClosedWhileTheCertificateQuestionIsOpen) {
    // A window closed while its request asks about a certificate outlives the question.
    broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")}});
    QPointer<client::KelvamoorConnection> window;
    client::BoxSeam boxes([&window](const client::BoxRequest&) {
        // The window closes while the question's own event loop runs on, and deferred deletions come due.
        QEventLoop question;
        QTimer::singleShot(0, &question, [&] {
            window->closeWindow();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            question.quit();
        });
        question.exec();
        return QMessageBox::No;
    });
    Outcome o = connectTo(daass() + "/tk1/sc1", [&window](client::KelvamoorConnection& w) { window = &w; });
    EXPECT_EQ(titles(boxes), QStringList{"SSL Warning"});
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError);
    EXPECT_TRUE(broker.requests().empty());
}

TEST_F(ConnectionChain, TicketAndScramblerAreMaskedByTheirPlaceInTheUrl) {
    namespace s = kvmr::test::secrets;
    auto& log = kvmr::test::LogCapture::instance();
    const std::string port = std::to_string(broker.port());
    // Short scramblers that stand elsewhere in the lines (the host, the scheme) and escaped or non-ASCII ones
    // that the log and Qt's texts show decoded.
    const struct {
        std::string scrambler, clear;
    } cases[] = {
        {"s", ""},
        {"aa", ""},
        {"127", ""},
        {s::ESCAPED_SCRAMBLER, s::UNESCAPED_SCRAMBLER},
        {"s\xc3\xa9"
         "cret",
         "s\xc3\xa9"
         "cret"},
    };
    broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")}}); // the transport data: 404
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scrambler);
        log.clear();
        client::BoxSeam boxes;
        EXPECT_TRUE(connectTo(daas() + "/" + s::TICKET + "/" + c.scrambler).withError);
        ASSERT_EQ(texts(boxes).size(), 1);
        const std::string box = texts(boxes)[0].toStdString();
        const std::string shownRequest = "http://127.0.0.1:" + port + "/rest/client/*****/*****?hostname=";
        EXPECT_EQ(box.rfind("Error transferring " + shownRequest, 0), 0u) << box;
        EXPECT_EQ(log.mentions("Connect to service by url: daas://127.0.0.1:" + port +
                               "/*****/*****, ssl: False, host: 127.0.0.1:" + port +
                               ", ticket: *****, scrambler: *****"),
                  1u)
            << log.text();
        EXPECT_EQ(log.mentions("Request URL: " + shownRequest), 1u) << log.text();
        EXPECT_EQ(log.mentions("got error: " + box), 1u) << log.text();
        for (const std::string& secret : {s::TICKET, c.scrambler, c.clear}) {
            if (secret.size() < 4) continue; // a short one stands in other words too; the lines above show it
            EXPECT_EQ(log.mentions(secret), 0u) << secret << "\n" << log.text();
            EXPECT_EQ(box.find(secret), std::string::npos) << secret;
        }
    }
}

// One compressed reply of the parent's broker, in a child of the test below: "window <row>" as the version
// reply, "script <row>" as the reply to the request of the script that the connection runs.
TEST(CompressedReplies, Case) {
    if (!kvmr::test::inChild()) GTEST_SKIP() << "runs in a child of CompressedReplies.RefusedAtTheirHeaders";
    const std::string path = kvmr::test::childCase().substr(0, kvmr::test::childCase().find(' '));
    const std::string row = kvmr::test::childCase().substr(path.size() + 1);
    const std::string base = kvmr::test::parentBrokerUrl();
    const std::string port = base.substr(base.rfind(':') + 1);
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + port), true);
    client::BoxSeam boxes;
    const Outcome o = connectTo("daas://127.0.0.1:" + port + "/tk1/sc1");
    EXPECT_TRUE(o.ended);
    if (path == "script") {
        EXPECT_FALSE(o.withError);
        EXPECT_TRUE(texts(boxes).isEmpty()) << texts(boxes).join("\n").toStdString();
        return;
    }
    EXPECT_TRUE(o.withError);
    ASSERT_EQ(texts(boxes).size(), 1);
    EXPECT_EQ(texts(boxes)[0].toStdString(),
              "The reply from " + base + " is " +
                  kvmr::test::unaskedCompression(kvmr::test::compressedReply(row).encoding));
}

// Qt would inflate each of these whole as it reads them, gigabytes before a reply's count sees a byte: the
// connection window's requests and a script's refuse them at their headers.
TEST(CompressedReplies, RefusedAtTheirHeaders) {
    kvmr::test::TempDir dir("kvmr-compressed");
    const std::string report = (dir.path / "report.json").string();
    const std::string script = requestScript("/bomb", report);
    kvmr::test::TestBroker broker;
    const std::vector<std::string> port = {kvmr::test::brokerPortSetting(broker.port())};
    for (const kvmr::test::CompressedReply& row : kvmr::test::compressedReplies()) {
        SCOPED_TRACE(row.name);
        const std::string refused =
            "The reply from " + broker.url() + " is " + kvmr::test::unaskedCompression(row.encoding);
        broker.setRoutes({{"GET /rest/client", row.route}});
        auto run = kvmr::test::runChild("CompressedReplies.Case", "window " + row.name,
                                        kvmr::test::memoryBoundMiB(1024), 120, port);
        EXPECT_TRUE(run.passed()) << run.text();
        EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(512)) << run.text();

        std::filesystem::remove(report);
        broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")},
                          {"GET /rest/client/tk1/sc1", reply({{"result", transportForm(script)}})},
                          {"GET /rest/client/bomb", row.route}});
        run = kvmr::test::runChild("CompressedReplies.Case", "script " + row.name,
                                   kvmr::test::memoryBoundMiB(1024), 120, port);
        EXPECT_TRUE(run.passed()) << run.text();
        EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(512)) << run.text();
        std::ifstream in(report);
        const auto got = nlohmann::json::parse(in, nullptr, false);
        EXPECT_EQ(got, nlohmann::json({{"result", nullptr}, {"error", refused}})) << run.text();
    }
}

namespace {

// Replies of the grammar's shapes at the bounds on a reply: in the version reply the shape's members stand in
// its result beside a required version that asks for an upgrade, so the run ends at that box; in the
// transport data they stand beside the script, which runs.
const kvmr::test::JsonShape kReplyShapes[] = {
    {"300 000 keys", 300'000},
    {"a million keys", 1'000'000},
    {"keys up to the value bound", client::jsontext::MAX_VALUES - 8},
    {"objects of many keys down to the depth bound", 7'800, 0, client::jsontext::MAX_DEPTH - 2},
    {"long keys alike but for their end", 30'000, 0, 1, 0, 2'000},
};

// The shape's members spliced into the reply's object after `head` (members of its own).
std::string replyText(const std::string& head, const kvmr::test::JsonShape& shape) {
    return head + "," + kvmr::test::jsonText(shape).substr(1);
}

std::string versionBody(const kvmr::test::JsonShape& shape) {
    return replyText(R"({"result":{"requiredVersion":"9.0.0","downloadUrl":"ftp://downloads.example/client")",
                     shape) +
           "}";
}

std::string transportBody(const kvmr::test::JsonShape& shape) {
    return replyText(R"({"result":")" + transportForm("") + "\"", shape);
}

// A script that asks for /rest/client/shape, hands the reply it got back to the window, and writes how many
// members it holds to `report`.
std::string countingScript(const std::string& report) {
    return requestScript("/shape", report,
                         "    got['members'] = len(data)\n"
                         "    window.processError(data)\n");
}

// A reply is read here, from the request to the window's end, in under 8 times the reference for its text;
// the builder that walked an object's members for every key took 150 to 600 times it for objects of many keys
// (minutes for the largest), and 14 to 17 times it for the deepest shape.
constexpr double kTimesTheReference = 16;

// A reading takes ten to thirty times as long as its reference, so a burst of load that the suite's other
// entries put on the memory lands in the reading alone: 17 times the reference once, beside the other parts
// of this table and a loaded processor, where 7 to 9 is usual. A row over the bound is read again, this many
// times at most, and its lowest figure counts; a builder that is slow in its own right is over it every time.
constexpr int kReadingsOverTheBound = 2;

// The body the broker serves for `path` ("version", "transport" or "script").
std::string shapedBody(const std::string& path, const kvmr::test::JsonShape& shape) {
    if (path == "version") return versionBody(shape);
    if (path == "transport") return transportBody(shape);
    return replyText(R"({"result":"ok")", shape);
}

} // namespace

// One reply of the parent's broker in a child of the test below: "version <shape>", "transport <shape>" or
// "script <shape>" (a reply to the script's own request), read with every record of the log written, as
// --debug writes them; its processor time reported beside the reference for the reply's text.
TEST(ConnectionChild, ReadsAReplyOfEveryShape) {
    if (!kvmr::test::inChild())
        GTEST_SKIP() << "runs in a child of ConnectionChain.RepliesOfEveryShapeEndInTime";
    const std::string name = kvmr::test::childCase();
    const std::string path = name.substr(0, name.find(' '));
    const auto shape = std::find_if(std::begin(kReplyShapes), std::end(kReplyShapes),
                                    [&](const auto& s) { return name.substr(path.size() + 1) == s.name; });
    ASSERT_NE(shape, std::end(kReplyShapes));
    const std::string base = kvmr::test::parentBrokerUrl();
    const std::string port = base.substr(base.rfind(':') + 1);
    QSettings().setValue(QString::fromStdString("endpoints/127.0.0.1:" + port), true);
    kvmr::test::LogCapture::instance();
    const auto start = std::chrono::steady_clock::now();
    double boxAfter = -1;
    client::BoxSeam boxes([&](const client::BoxRequest& box) {
        if (boxAfter < 0)
            boxAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return client::escapeAnswer(box);
    });
    // The reference on either side, the larger taken: a moment of load on the machine lands in one; the first
    // is told at once, for a reading that does not end. The text is made for it alone, so the reading's peak
    // memory is its own.
    const double before = kvmr::test::referenceSeconds(shapedBody(path, *shape));
    kvmr::test::reportCost("reference", before);
    const double reading = kvmr::test::processCpuSeconds();
    const Outcome o = connectTo("daas://127.0.0.1:" + port + "/tk1/sc1", {}, 90000);
    kvmr::test::reportCost("reading", kvmr::test::processCpuSeconds() - reading);
    kvmr::test::reportCost("reference",
                           std::max(before, kvmr::test::referenceSeconds(shapedBody(path, *shape))));
    EXPECT_TRUE(o.ended);
    EXPECT_FALSE(o.withError) << texts(boxes).join("\n").toStdString();
    EXPECT_EQ(titles(boxes), path == "version" ? QStringList{"Upgrade required"} : QStringList{});
    if (boxAfter >= 0) std::printf("the box after %.2f s\n", boxAfter);
}

// Read in time near linear in their size whatever their shape, held to a multiple of the reference for the
// reply's text: an object of 300 000 keys as the version reply once kept the window from its box for 100 s.
TEST_F(ConnectionChain, RepliesOfEveryShapeEndInTime) {
    const std::vector<std::string> port = {kvmr::test::brokerPortSetting(broker.port())};
    kvmr::test::TempDir dir("kvmr-shapes");
    const std::string report = (dir.path / "report.json").string();
    std::vector<std::pair<std::string, kvmr::test::JsonShape>> rows;
    for (const std::string path : {"version", "transport", "script"})
        for (const auto& shape : kReplyShapes)
            rows.emplace_back(path, shape);
    for (const auto& [path, shape] : kvmr::test::rowsOfThisPart(rows)) {
        SCOPED_TRACE(path + " " + shape.name);
        if (path == "version")
            broker.setRoutes({{"GET /rest/client", {{"body", shapedBody(path, shape)}}}});
        else if (path == "transport")
            broker.setRoutes({{"GET /rest/client", versionReply("2.2.0")},
                              {"GET /rest/client/tk1/sc1", {{"body", shapedBody(path, shape)}}}});
        else
            broker.setRoutes(
                {{"GET /rest/client", versionReply("2.2.0")},
                 {"GET /rest/client/tk1/sc1", reply({{"result", transportForm(countingScript(report))}})},
                 {"GET /rest/client/shape", {{"body", shapedBody(path, shape)}}}});
        const auto times = [](const kvmr::test::ChildRun& r) {
            return r.cost("reading") / r.cost("reference");
        };
        kvmr::test::ChildRun run;
        for (int again = 0;; ++again) {
            std::filesystem::remove(report);
            kvmr::test::ChildRun read =
                kvmr::test::runChild("ConnectionChild.ReadsAReplyOfEveryShape", path + " " + shape.name,
                                     kvmr::test::memoryBoundMiB(2048), 120, port);
            if (again == 0 || times(read) < times(run)) run = std::move(read);
            if (!run.passed() || times(run) < kTimesTheReference || again == kReadingsOverTheBound) break;
        }
        const size_t box = run.output.find("the box after");
        const double reading = run.cost("reading"), reference = run.cost("reference");
        std::printf(
            "%-10s %-45s %6.2f s of CPU, %4.1f times the reference, %5lld MiB %s\n", path.c_str(), shape.name,
            reading, reading / reference, run.peakMiB(),
            box == std::string::npos ? "" : run.output.substr(box, run.output.find('\n', box) - box).c_str());
        EXPECT_TRUE(run.passed()) << run.text();
        EXPECT_LT(reading, kTimesTheReference * reference) << run.text();
        EXPECT_LT(run.peakMiB(), kvmr::test::memoryBoundMiB(1024)) << run.text();
        if (path == "script") {
            std::ifstream in(report);
            const auto got = nlohmann::json::parse(in, nullptr, false);
            EXPECT_EQ(got, nlohmann::json({{"members", 1 + shape.members + (shape.depth > 1)}}))
                << run.text();
        }
    }
}
