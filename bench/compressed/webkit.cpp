// Peak resident memory of the web-kit view whose portal asks for one JSON reply, for each compressed reply of
// a hostile broker beside an ordinary JSON reply. Each view runs in a child process of its own (with an X
// server of its own), killed past 4 GiB or 120 s; it ends once the reply has finished.
//
//   bench-compressed-webkit

#include "client/app/application.h"
#include "client/browser/browserview.h"
#include "client/browser/mainwindow.h"
#include "client/browser/viewchoice.h"
#include "client/core/config.h"
#include "fixtures/broker/compressedreplies.h"
#include "fixtures/broker/test_broker.h"
#include "support/childrun.h"
#include "support/xvfb.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebPage>
#include <QWebView>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using kvmr::test::CompressedReply;

const char* const kPortal = "<html><body>Portal<script>setTimeout(function() { var x = new XMLHttpRequest();"
                            " x.open('GET', '/bomb'); x.send(); }, 300);</script></body></html>";

// The child: the portal in the view until the reply to /bomb has finished; prints how it ended.
int view(int argc, char** argv) {
    kvmr::test::Xvfb xvfb;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    client::browser::chooseView({KVMR_BINARY_DIR "/libclient_webkit.so"});
    std::unique_ptr<QApplication> app(client::application::create(argc, argv, true));
    client::application::setNames(*app);
    client::Options args;
    args.url = kvmr::test::parentBrokerUrl() + "/portal";
    client::browser::MainWindow window(args, client::browser::chosenView());
    auto* web = qobject_cast<QWebView*>(window.browser->widget());
    if (!web) return 3;
    std::string outcome;
    QObject::connect(web->page()->networkAccessManager(), &QNetworkAccessManager::finished,
                     [&outcome](QNetworkReply* reply) {
                         if (reply->url().path() != QLatin1String("/bomb")) return;
                         outcome = reply->error() == QNetworkReply::NoError
                                       ? "read"
                                       : "aborted: " + reply->errorString().toStdString();
                     });
    QDeadlineTimer deadline(100000);
    while (outcome.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    std::printf("%s", outcome.empty() ? "no reply" : outcome.c_str());
    std::fflush(stdout);
    // The view's own teardown is no part of the figure.
    std::_Exit(outcome.empty() ? 2 : 0);
}

} // namespace

int main(int argc, char** argv) {
    if (kvmr::test::inChild()) return view(argc, argv);
    kvmr::test::TestBroker broker;
    const std::vector<std::string> port = {kvmr::test::brokerPortSetting(broker.port())};
    std::vector<CompressedReply> rows = {{"normal", {{"json", {{"url", "https://portal.example/"}}}}, ""}};
    for (const auto& row : kvmr::test::compressedReplies())
        rows.push_back(row);
    std::printf("%-14s %9s %8s  %s\n", "reply", "peak MiB", "x normal", "outcome");
    double normal = 0;
    for (const CompressedReply& row : rows) {
        broker.setRoutes(
            {{"GET /portal", {{"body", kPortal}, {"content_type", "text/html"}}}, {"GET /bomb", row.route}});
        const auto run = kvmr::test::runChild("view", row.name, 4096, 120, port);
        const double peak = double(run.peakKiB) / 1024;
        if (normal == 0) normal = peak;
        std::string outcome = run.passed() ? run.output.substr(run.output.rfind('\n') + 1)
                                           : run.text().substr(0, run.text().find('\n'));
        if (outcome.size() > 90) outcome = outcome.substr(0, 87) + "...";
        std::printf("%-14s %9.1f %8.2f  %s\n", row.name.c_str(), peak, peak / normal, outcome.c_str());
        std::fflush(stdout);
    }
    return 0;
}
