#pragma once
// What restoring the main window's saved state gave: per part, unset when nothing was restored, else whether
// Qt accepted the stored bytes.

#include <optional>

namespace client::desktop {

struct WindowRestoreResult {
    std::optional<bool> geometry;
    std::optional<bool> state;
};

} // namespace client::desktop
