#include "client/desktop/picturelanes.h"

#include "client/app/tasklane.h"

namespace client::desktop {

PictureLanes::PictureLanes() = default;

// The fetches that ran here were given up before their lanes go, so a running download ends at its cancel
// and a running decode at its cancel or deadline.
PictureLanes::~PictureLanes() {
    for (auto* lanes : {&downloads_, &decoders_})
        for (const std::unique_ptr<ui::tasks::Lane>& lane : *lanes)
            lane->close();
}

void PictureLanes::download(std::size_t lane, std::function<void()> job) {
    post(downloads_, lane, std::move(job));
}

void PictureLanes::decode(std::size_t lane, std::function<void()> job) {
    post(decoders_, lane, std::move(job));
}

void PictureLanes::post(std::vector<std::unique_ptr<ui::tasks::Lane>>& lanes, std::size_t lane,
                        std::function<void()> job) {
    while (lanes.size() <= lane)
        lanes.push_back(std::make_unique<ui::tasks::Lane>());
    lanes[lane]->post(std::move(job));
}

} // namespace client::desktop
