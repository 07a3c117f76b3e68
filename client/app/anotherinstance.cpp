#include "client/app/anotherinstance.h"

#include "client/app/messagebox.h"

namespace client {

bool anotherInstanceRunning(QWidget& parent, Instance& guard, bool force) {
    // Asked also when forced, so a forced start still takes a free lock.
    if (!guard.aleradyRunning() || force) return false;
    showInformation(&parent, translate("client", "Another instance of this program is already running"));
    return true;
}

} // namespace client
