#include "client/script/submodules.h"

namespace client::script {

namespace {
// Filled by static initialisers of this library only, before main; read-only afterwards.
std::vector<Submodule>& registry() {
    static std::vector<Submodule> list;
    return list;
}
} // namespace

SubmoduleRegistration::SubmoduleRegistration(const char* dottedName, SubmoduleInit init) {
    registry().push_back({dottedName, init});
}

const std::vector<Submodule>& registeredSubmodules() {
    return registry();
}

} // namespace client::script
