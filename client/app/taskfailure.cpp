/*
 * Answers questions about a stored task error by rethrowing it and catching it by type; each
 * method ends in a catch-all for whatever else it rethrows.
 */
#include "client/app/taskfailure.h"

#include "client/app/canceled.h"

namespace ui::tasks {

bool Failure::canceled() const {
    try {
        std::rethrow_exception(exception);
    } catch (const Canceled&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString Failure::text() const {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return {};
    }
}

} // namespace ui::tasks
