#include "client/desktop/picturelanes.h"

#include "client/app/tasklane.h"

namespace client::desktop {

PictureLanes::PictureLanes() = default;

// Jobs not yet begun are dropped; a running one goes on to its end, its thread then ending by itself.
PictureLanes::~PictureLanes() = default;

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
