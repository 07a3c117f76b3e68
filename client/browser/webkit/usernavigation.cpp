#include "usernavigation.h"

#include <QNetworkRequest>
#include <QWebFrame>

#include <utility>

namespace client::browser {

UserNavigation::UserNavigation(QWidget& view) : input_(view) {
    // A press grants the document shown, whatever load runs.
    QObject::connect(&input_, &UserInput::pressed, [this] { activation_.grant(document_); });
}

void UserNavigation::watch(QWebFrame& mainFrame) {
    mainFrame_ = &mainFrame;
    // Emitted for each new document of the frame as it begins, before its scripts run, once the frame has a
    // window object; not for a fragment navigation or a history.pushState, which keep the document. The
    // window object is made on a script's first run, so one made now has every later document told when it
    // begins, a page without any script included, not when a script of it first runs.
    QObject::connect(&mainFrame, &QWebFrame::javaScriptWindowObjectCleared, &mainFrame, [this] {
        ++document_;
        ownLoad_ = false;
        ownRedirect_ = false;
    });
    mainFrame.evaluateJavaScript(QStringLiteral("undefined"));
}

void UserNavigation::viewLoads() {
    // A number of its own, so no press before the load counts for what the document shown does during it.
    ++document_;
    ownLoad_ = true;
    ownRedirect_ = false;
    activation_.clear();
}

bool UserNavigation::duringOwnLoad(const QNetworkRequest& request) const {
    return ownLoad_ && mainFrame_ && request.originatingObject() == mainFrame_;
}

std::uint64_t UserNavigation::navigationFrom() {
    // The engine asks about a redirect as it asks about a new navigation, from the same frame. A redirect
    // of a request of the document shown, not of the load, counts here too: the user's next link during
    // the load is then refused rather than the load's own redirect taken for the user's.
    if (std::exchange(ownRedirect_, false)) return kNoDocument;
    return document_;
}

void UserNavigation::answered(std::uint64_t document) {
    if (document != kNoDocument) activation_.grant(document);
}

std::uint64_t UserNavigation::documentOf(const QNetworkRequest& request) const {
    QObject* origin = request.originatingObject();
    if (!origin || origin != mainFrame_) return kNoDocument;
    return document();
}

} // namespace client::browser
