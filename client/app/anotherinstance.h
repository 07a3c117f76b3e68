#pragma once
// The single-instance step a mode takes after making its window.

#include "client/core/instance.h"

class QWidget;

namespace client {

// Asks the single-instance guard; when another instance runs and `force` is off, shows the information box
// and answers true (the mode then ends with status 0). The mode keeps the guard until it ends.
bool anotherInstanceRunning(QWidget& parent, Instance& guard, bool force);

} // namespace client
