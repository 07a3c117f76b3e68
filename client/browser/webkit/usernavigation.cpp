#include "usernavigation.h"

#include <QNetworkRequest>
#include <QWebFrame>

namespace client::browser {

UserNavigation::UserNavigation(QWidget& view) : input_(view) {
    QObject::connect(&input_, &UserInput::pressed, [this] { pressed(); });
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
    });
    mainFrame.evaluateJavaScript(QStringLiteral("undefined"));
}

void UserNavigation::viewLoads() {
    // A number of its own, so the requests of the load are stamped with a document that never had a press.
    ++document_;
    ownLoad_ = true;
    activation_.clear();
}

void UserNavigation::answered(std::uint64_t document) {
    if (document != kNoDocument) activation_.grant(document);
}

std::uint64_t UserNavigation::documentOf(const QNetworkRequest& request) const {
    QObject* origin = request.originatingObject();
    if (!origin || origin != mainFrame_) return kNoDocument;
    return document();
}

void UserNavigation::pressed() {
    if (ownLoad_)
        activation_.clear();
    else
        activation_.grant(document_);
}

} // namespace client::browser
