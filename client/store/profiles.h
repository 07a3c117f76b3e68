#pragma once
// The saved server profiles, as the settings file lists them.

#include "client/store/settings.h"

#include <vector>

namespace client::store {

// Every listed profile, loaded with its password opened, in list order. A listed id without a section is
// skipped with a warning; a section without "id" keeps its listed id.
std::vector<Settings> profiles(CredentialFactory credentials = {});

} // namespace client::store
