#pragma once
// Shared by the connection suites: scripts in transport form, broker replies, what the box seam saw, and a
// run of one connection to its end.

#include "client/app/boxseam.h"
#include "client/connection/connection.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace conntest {

inline std::string transportForm(const std::string& script) {
    std::string packed(script.size() + 700, '\0');
    unsigned length = unsigned(packed.size());
    BZ2_bzBuffToBuffCompress(packed.data(), &length, const_cast<char*>(script.data()),
                             unsigned(script.size()), 9, 0, 0);
    packed.resize(length);
    return QByteArray(packed.data(), int(packed.size())).toBase64().toStdString();
}

inline nlohmann::json reply(nlohmann::json body) {
    return {{"json", std::move(body)}};
}

inline nlohmann::json versionReply(const std::string& required) {
    return reply(
        {{"result", {{"requiredVersion", required}, {"downloadUrl", "ftp://downloads.example/client"}}}});
}

// A connection script that asks for `path` through RestRequest, runs `onReply` (Python lines indented by
// four, with the reply `data`, the dict `got` and the connection window `window` in scope) when the reply
// comes, and writes `got` to `report` as JSON. Top-level names of a script are not seen inside its functions:
// the callback takes them as defaults.
inline std::string requestScript(const std::string& path, const std::string& report,
                                 const std::string& onReply = "    got.update(data)\n") {
    return "import json\n"
           "loop = QtCore.QEventLoop()\n"
           "got = {}\n"
           "def done(data, got=got, loop=loop, window=parent):\n" +
           onReply +
           "    loop.quit()\n"
           "request = RestRequest(" +
           nlohmann::json(path).dump() +
           ", parent, done)\n"
           "request.get()\n"
           "loop.exec_()\n"
           "with open(" +
           nlohmann::json(report).dump() + ", 'w') as out:\n    json.dump(got, out)\n";
}

// What the boxes answered by a seam showed.
inline QStringList titles(const client::BoxSeam& seam) {
    QStringList shown;
    for (const client::BoxRequest& box : seam.seen())
        shown << box.title;
    return shown;
}
inline QStringList texts(const client::BoxSeam& seam) {
    QStringList shown;
    for (const client::BoxRequest& box : seam.seen())
        shown << box.text;
    return shown;
}

// A seam's answer: `button` wherever the box has it, else the box's escape answer.
inline client::BoxSeam::Answer answering(QMessageBox::StandardButton button) {
    return [button](const client::BoxRequest& box) {
        return box.buttons.testFlag(button) ? button : client::escapeAnswer(box);
    };
}

struct Outcome {
    bool ended = false;
    bool withError = false;
};

// Runs one connection to its end (the window deletes itself) or until `limitMs` passes, which fails the test.
inline Outcome connectTo(const std::string& url, std::function<void(client::KelvamoorConnection&)> tune = {},
                         int limitMs = 20000) {
    Outcome outcome;
    QPointer<client::KelvamoorConnection> w = new client::KelvamoorConnection;
    w->delays = {10, 50, 50, 100, 100};
    if (tune) tune(*w);
    QEventLoop loop;
    QObject::connect(w, &client::KelvamoorConnection::ended, [&](bool withError) {
        outcome.ended = true;
        outcome.withError = withError;
        loop.quit();
    });
    bool late = false;
    QTimer::singleShot(limitMs, &loop, [&] {
        late = true;
        // A box or dialog open in an event loop of its own ends as it hides.
        for (QWidget* window : QApplication::topLevelWidgets())
            window->hide();
        loop.quit();
    });
    w->goURL(QString::fromStdString(url));
    loop.exec();
    if (late) ADD_FAILURE() << "the connection to " << url << " did not end within " << limitMs << " ms";
    delete w.data();
    return outcome;
}

} // namespace conntest
