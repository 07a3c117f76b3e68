#pragma once
// The error of a request task that the user cancelled (Cancel button, Escape, closing the dialog).

#include "client/core/error.h"

namespace ui::tasks {

class Canceled : public client::Error {
  public:
    Canceled() : client::Error("Canceled") {}
};

} // namespace ui::tasks
