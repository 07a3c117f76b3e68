#pragma once
// The developer's toolbar group: a brokers-like group that the main window shows only in developer mode.

#include "client/desktop/brokersgroup.h"

class QPushButton;

namespace client::desktop {

class DeveloperGroup : public BrokersGroup {
    Q_OBJECT
  public:
    using BrokersGroup::BrokersGroup;

    // The desktop list's "Refresh List" button, set before it is added; the group never reads it.
    QPushButton* refresh = nullptr;
};

} // namespace client::desktop
