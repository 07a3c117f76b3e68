#include "client/desktop/picturefetch.h"

#include "client/broker/kelvamoor.h"
#include "client/broker/picturecache.h"
#include "client/core/error.h"
#include "client/core/log.h"
#include "client/core/redact.h"
#include "client/desktop/picturedecoder.h"
#include "client/desktop/picturelanes.h"

#include <QSet>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace client::desktop {

namespace {

struct Job {
    QString id;
    bool delivered = false; // else only brought into the cache
    bool late = false;      // a second try, with the whole time-out
};

} // namespace

// Shared with the workers, which may outlive the fetch: `receiver` is cleared under the lock before the
// fetch goes, so no worker posts to it afterwards.
struct PictureFetch::State {
    std::mutex lock;
    PictureFetch* receiver = nullptr;
    std::deque<Job> queue;
    QSet<QString> busy;                              // being fetched now
    QSet<QString> failed;                            // not to be had: never asked again
    int late = 0;                                    // workers on a second try
    std::deque<std::pair<QString, QString>> decodes; // downloaded, to be decoded: id and file
    // Which lanes run a worker working the queue (a decoder working the decodes): a new one goes to a free
    // lane, never behind a running one.
    std::vector<bool> laneBusy = std::vector<bool>(PARALLEL);
    std::vector<bool> decodeLaneBusy = std::vector<bool>(DECODERS);
    std::atomic<bool> cancelled{false};

    std::shared_ptr<kelvamoor::KELVAMOOR> api;
    QSize size;

    // The next job; none ends the worker on `lane`, which then no longer counts. A second try waits while
    // it would leave no worker for the pictures not yet tried.
    std::optional<Job> next(const std::optional<Job>& finished, std::size_t lane) {
        std::lock_guard<std::mutex> hold(lock);
        if (finished) {
            busy.remove(finished->id);
            late -= finished->late;
        }
        auto job = std::find_if(queue.begin(), queue.end(),
                                [this](const Job& queued) { return !queued.late || late < PARALLEL - 1; });
        if (!receiver || job == queue.end()) {
            laneBusy[lane] = false;
            return std::nullopt;
        }
        std::optional<Job> taken = *job;
        queue.erase(job);
        busy.insert(taken->id);
        late += taken->late;
        return taken;
    }

    // Puts a picture that took too long at the back, for its second try.
    void retry(Job job) {
        std::lock_guard<std::mutex> hold(lock);
        job.late = true;
        if (receiver) queue.push_back(job);
    }

    void deliver(const QString& id, std::optional<QImage> picture) {
        std::lock_guard<std::mutex> hold(lock);
        if (!picture) failed.insert(id);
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

    // A free lane of `lanes`, then taken; none when every one is busy.
    static std::optional<std::size_t> take(std::vector<bool>& lanes) {
        const auto free = std::find(lanes.begin(), lanes.end(), false);
        if (free == lanes.end()) return std::nullopt;
        *free = true;
        return std::size_t(free - lanes.begin());
    }

    // Hands a downloaded picture to the decoders, starting another (in the GUI thread, which owns their
    // lanes) while fewer than DECODERS work.
    void decodeLater(const QString& id, const QString& path) {
        std::lock_guard<std::mutex> hold(lock);
        if (!receiver) return;
        decodes.emplace_back(id, path);
        const std::optional<std::size_t> lane = take(decodeLaneBusy);
        if (!lane) return;
        QMetaObject::invokeMethod(
            receiver, [target = receiver, lane = *lane] { target->startDecoder(lane); },
            Qt::QueuedConnection);
    }

    void work(std::size_t lane) {
        // Downloads yield to the GUI thread, which puts the results on the cards.
        ::setpriority(PRIO_PROCESS, ::gettid(), 10);
        std::optional<Job> job;
        while ((job = next(job, lane))) {
            const double timeout = job->late ? api->timeout() : std::min(PROMPT_SECONDS, api->timeout());
            const auto start = std::chrono::steady_clock::now();
            std::optional<std::string> path =
                api->srvimg(job->id.toStdString(), std::nullopt, &cancelled, timeout);
            if (cancelled) continue;
            // Only running out of time earns a second try; a refusal or an error would come again at once.
            if (!path && timeout < api->timeout() &&
                std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(timeout)) {
                retry(*job);
                continue;
            }
            if (!job->delivered) continue;
            if (path)
                decodeLater(job->id, QString::fromStdString(*path));
            else
                deliver(job->id, std::nullopt);
        }
    }

    void decode(std::size_t lane) {
        ::setpriority(PRIO_PROCESS, ::gettid(), 10);
        for (;;) {
            std::pair<QString, QString> picture;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (!receiver || decodes.empty()) {
                    decodeLaneBusy[lane] = false;
                    return;
                }
                picture = std::move(decodes.front());
                decodes.pop_front();
            }
            // A file that does not decode, or is beyond the bounds of decoding, counts as a failed picture:
            // its cards keep the default one, and whoever runs the broker reads which bound hid it.
            // A decode of a fetch given up ends early: the next fetch's decodes wait behind it.
            QImage read;
            try {
                read = PictureDecoder::read(picture.second, size, &cancelled);
            } catch (const Error& e) {
                logger().warning(
                    "The picture at %s keeps the default picture: %s",
                    redact::url(kelvamoor::PictureCache::url(api->url(), picture.first.toStdString())),
                    std::string(e.what()));
            }
#if defined(__GLIBC__)
            // What the decode freed goes back to the system: the heap would keep it where the next decode may
            // not fit (one cut short by a refresh leaves holes), each time as much again.
            ::malloc_trim(0);
#endif
            deliver(picture.first, read.isNull() ? std::nullopt : std::optional<QImage>(read));
        }
    }
};

PictureFetch::PictureFetch(std::shared_ptr<kelvamoor::KELVAMOOR> api, const QStringList& shown,
                           const QStringList& others, const QSize& size, std::shared_ptr<PictureLanes> lanes,
                           QObject* parent)
    : QObject(parent), state_(std::make_shared<State>()),
      lanes_(lanes ? std::move(lanes) : std::make_shared<PictureLanes>()) {
    state_->receiver = this;
    state_->api = std::move(api);
    state_->size = size;
    QSet<QString> seen;
    for (const QStringList* ids : {&shown, &others})
        for (const QString& id : *ids)
            if (!seen.contains(id)) {
                seen.insert(id);
                state_->queue.push_back({id, ids == &shown});
            }
    const int workers = std::min<int>(PARALLEL, int(state_->queue.size()));
    for (int i = 0; i < workers; ++i)
        startWorker();
}

PictureFetch::~PictureFetch() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->receiver = nullptr;
    state_->queue.clear();
    state_->decodes.clear();
    state_->cancelled = true;
}

void PictureFetch::startWorker() {
    std::optional<std::size_t> lane;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        lane = State::take(state_->laneBusy);
    }
    if (!lane) return;
    // A lane whose worker is just ending (of this fetch or of one given up) runs the new one after it.
    lanes_->download(*lane, [state = state_, lane = *lane] { state->work(lane); });
}

void PictureFetch::startDecoder(std::size_t lane) {
    lanes_->decode(lane, [state = state_, lane] { state->decode(lane); });
}

void PictureFetch::want(const QString& id) {
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        if (state_->busy.contains(id) || state_->failed.contains(id)) return;
        auto queued = std::find_if(state_->queue.begin(), state_->queue.end(),
                                   [&id](const Job& job) { return job.id == id; });
        if (queued != state_->queue.end()) {
            if (queued->delivered) return; // delivered in its turn
            state_->queue.erase(queued);
        }
        state_->queue.push_front({id, true});
    }
    startWorker();
}

} // namespace client::desktop
