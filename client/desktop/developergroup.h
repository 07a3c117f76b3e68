#pragma once
// The developer's toolbar group: a brokers-like group that the main window shows only in developer mode.

#include "client/desktop/brokersgroup.h"

namespace client::desktop {

class DeveloperGroup : public BrokersGroup {
    Q_OBJECT
  public:
    using BrokersGroup::BrokersGroup;
};

} // namespace client::desktop
