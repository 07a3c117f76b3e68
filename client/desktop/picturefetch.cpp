#include "client/desktop/picturefetch.h"

#include "client/broker/kelvamoor.h"
#include "client/app/tasklane.h"

#include <QSet>

#include <sys/resource.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <optional>

namespace client::desktop {

// Shared with the workers, which may outlive the fetch: `receiver` is cleared under the lock before the
// fetch goes, so no worker posts to it afterwards.
struct PictureFetch::State {
    std::mutex lock;
    PictureFetch* receiver = nullptr;
    std::deque<std::pair<QString, bool>> queue; // id, delivered

    std::shared_ptr<kelvamoor::KELVAMOOR> api;
    QSize size;

    std::optional<std::pair<QString, bool>> next() {
        std::lock_guard<std::mutex> hold(lock);
        if (!receiver || queue.empty()) return std::nullopt;
        std::pair<QString, bool> job = queue.front();
        queue.pop_front();
        return job;
    }

    void deliver(const QString& id, std::optional<QImage> picture) {
        std::lock_guard<std::mutex> hold(lock);
        if (!receiver) return;
        // Posted: the call runs in the GUI thread, and is dropped with the receiver if it goes first.
        QMetaObject::invokeMethod(
            receiver,
            [target = receiver, id, picture = std::move(picture)] {
                if (picture)
                    Q_EMIT target->arrived(id, *picture);
                else
                    Q_EMIT target->failed(id);
            },
            Qt::QueuedConnection);
    }
};

PictureFetch::PictureFetch(std::shared_ptr<kelvamoor::KELVAMOOR> api, const QStringList& shown,
                           const QStringList& others, const QSize& size, QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()) {
    state_->receiver = this;
    state_->api = std::move(api);
    state_->size = size;
    QSet<QString> seen;
    for (const QStringList* ids : {&shown, &others})
        for (const QString& id : *ids)
            if (!seen.contains(id)) {
                seen.insert(id);
                state_->queue.emplace_back(id, ids == &shown);
            }
    const int workers = std::min<int>(PARALLEL, int(state_->queue.size()));
    for (int i = 0; i < workers; ++i) {
        lanes_.push_back(std::make_unique<ui::tasks::Lane>());
        lanes_.back()->post([state = state_] {
            // Decoding and scaling yield to the GUI thread, which puts the results on the cards.
            ::setpriority(PRIO_PROCESS, ::gettid(), 10);
            while (std::optional<std::pair<QString, bool>> job = state->next()) {
                const auto& [id, delivered] = *job;
                std::optional<std::string> path = state->api->srvimg(id.toStdString());
                if (!delivered) continue;
                if (!path) {
                    state->deliver(id, std::nullopt);
                    continue;
                }
                // A file that does not decode counts as a failed picture: its cards keep the default one.
                const QImage read(QString::fromStdString(*path));
                if (read.isNull())
                    state->deliver(id, std::nullopt);
                else
                    state->deliver(id,
                                   read.scaled(state->size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            }
        });
    }
}

PictureFetch::~PictureFetch() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->receiver = nullptr;
    state_->queue.clear();
}

} // namespace client::desktop
