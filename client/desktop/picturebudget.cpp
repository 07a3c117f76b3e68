/*
 * Each Hold waits under the mutex until its bytes fit beside those taken, then adds them; its
 * destructor returns them.
 */
#include "client/desktop/picturebudget.h"

namespace client::desktop {

PictureBudget::Hold::Hold(PictureBudget& budget, qint64 bytes) : budget_(budget), bytes_(bytes) {
    std::unique_lock<std::mutex> hold(budget_.lock_);
    budget_.freed_.wait(hold,
                        [this] { return budget_.taken_ == 0 || budget_.taken_ + bytes_ <= budget_.bytes_; });
    budget_.taken_ += bytes_;
}

PictureBudget::Hold::~Hold() {
    {
        std::lock_guard<std::mutex> hold(budget_.lock_);
        budget_.taken_ -= bytes_;
    }
    // Wakes all waiters.
    budget_.freed_.notify_all();
}

} // namespace client::desktop
