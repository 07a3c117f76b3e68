// Peak resident memory, processor time and time until the answer of a broker request on Qt's network stack
// (RestRequest, as the connection window and scripts make it) for each compressed reply of a hostile broker
// and for version replies of very many keys, beside an ordinary reply of the same path. Each request runs in
// a child process of its own, killed past 4 GiB or 120 s.
//
//   bench-compressed-replies

#include "client/broker/rest.h"
#include "fixtures/broker/compressedreplies.h"
#include "fixtures/broker/test_broker.h"
#include "support/childrun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using kvmr::test::CompressedReply;

// The child: one GET of the version reply; prints what came back.
int request(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<client::RestRequest::Reply> got;
    QObject context;
    client::RestRequest request(
        "", &context, [&got](const client::RestRequest::Reply& r) { got = r; }, std::nullopt,
        QString::fromStdString(kvmr::test::parentBrokerUrl() + "/rest/client"));
    request.setTimeout(60);
    request.get();
    QDeadlineTimer deadline(90000);
    while (!got && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!got) return 2;
    std::printf("%s", got->value("error", std::string("ok")).c_str());
    return 0;
}

// A version reply whose result carries `keys` members of distinct names beside the version.
nlohmann::json manyKeys(int keys) {
    std::string body = R"({"result": {"requiredVersion": "2.2.0")";
    body.reserve(body.size() + size_t(keys) * 14);
    for (int i = 0; i < keys; ++i)
        body += ",\"k" + std::to_string(i) + "\":0";
    body += "}}";
    return {{"body", body}, {"content_type", "application/json"}};
}

} // namespace

int main(int argc, char** argv) {
    if (kvmr::test::inChild()) return request(argc, argv);
    kvmr::test::TestBroker broker;
    const std::vector<std::string> port = {kvmr::test::brokerPortSetting(broker.port())};
    std::vector<CompressedReply> rows = {
        {"normal", {{"json", {{"result", {{"requiredVersion", "2.2.0"}}}}}}, ""}};
    for (const auto& row : kvmr::test::compressedReplies())
        rows.push_back(row);
    rows.push_back({"300k-keys", manyKeys(300'000), ""});
    rows.push_back({"1M-keys", manyKeys(1'000'000), ""});
    std::printf("%-14s %9s %8s %7s %7s  %s\n", "reply", "peak MiB", "x normal", "cpu s", "wall s", "outcome");
    double normal = 0;
    for (const CompressedReply& row : rows) {
        broker.setRoutes({{"GET /rest/client", row.route}});
        QElapsedTimer clock;
        clock.start();
        const auto run = kvmr::test::runChild("request", row.name, 4096, 120, port);
        const double wall = double(clock.elapsed()) / 1000;
        const double peak = double(run.peakKiB) / 1024;
        if (normal == 0) normal = peak;
        std::string outcome = run.passed() ? run.output : run.text().substr(0, run.text().find('\n'));
        if (outcome.size() > 90) outcome = outcome.substr(0, 87) + "...";
        std::printf("%-14s %9.1f %8.2f %7.2f %7.2f  %s\n", row.name.c_str(), peak, peak / normal,
                    run.cpuSeconds, wall, outcome.c_str());
        std::fflush(stdout);
    }
    return 0;
}
