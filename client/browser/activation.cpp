/*
 * Keeps one press at a time: grant overwrites the document and restarts the timer, while use and
 * clear invalidate it, so each press allows a single use.
 */
#include "client/browser/activation.h"

namespace client::browser {

void Activation::grant(std::uint64_t document) {
    document_ = document;
    since_.start();
}

bool Activation::use(std::uint64_t document) {
    if (!active(document)) return false;
    since_.invalidate();
    return true;
}

bool Activation::active(std::uint64_t document) const {
    // A press exactly kMs old still counts.
    return since_.isValid() && document_ == document && since_.elapsed() <= kMs;
}

void Activation::clear() {
    since_.invalidate();
}

} // namespace client::browser
