/*
 * Fills the spare toolbar width, pushing later items to the right.
 */
#include "client/desktop/toolbarspacer.h"

namespace client::desktop {

QToolBarSpacer::QToolBarSpacer(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

} // namespace client::desktop
