#pragma once
// Shared by the connection suites: scripts in transport form, broker replies, a watcher that answers
// message boxes, and a run of one connection to its end.

#include "client/connection/connection.h"

#include <bzlib.h>
#include <nlohmann/json.hpp>

#include <QAbstractButton>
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

// Answers every modal box with its button `answer` (or its first one), `holdMs` after it opened, and records
// what it showed.
class BoxWatcher : public QObject {
  public:
    explicit BoxWatcher(QMessageBox::StandardButton answer, int holdMs = 0) : answer_(answer) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, holdMs] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == last_) return;
            last_ = box;
            titles.push_back(box->windowTitle());
            texts.push_back(box->text());
            formats.push_back(box->textFormat());
            QAbstractButton* button = box->button(answer_);
            if (!button) button = box->buttons().first();
            QTimer::singleShot(holdMs, button, &QAbstractButton::click);
        });
        timer_.start();
    }
    QStringList titles, texts;
    std::vector<Qt::TextFormat> formats;

  private:
    QMessageBox::StandardButton answer_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
};

struct Outcome {
    bool ended = false;
    bool withError = false;
};

// Runs one connection to its end (the window deletes itself) or until `limitMs` passes.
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
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    w->goURL(QString::fromStdString(url));
    loop.exec();
    delete w.data();
    return outcome;
}

} // namespace conntest
