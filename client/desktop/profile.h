#pragma once
// A server profile as the desktop mode hands it around: one shared object, so the job-group names, the list
// and the dialogs all refer to the same profile.

#include "client/store/settings.h"

#include <QMetaType>

#include <memory>

namespace client::desktop {

using Profile = std::shared_ptr<store::Settings>;

} // namespace client::desktop

Q_DECLARE_METATYPE(client::desktop::Profile)
