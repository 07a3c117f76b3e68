/*
 * Derives the single-instance name from the application name, with spaces turned into underscores
 * and computed only on the first call.
 */
#include "client/core/instance.h"

#include "client/core/config.h"

#include <algorithm>

namespace client {

std::string defaultInstanceName() {
    static const std::string name = [] {
        std::string text = config().APPLICATION_NAME;
        std::replace(text.begin(), text.end(), ' ', '_');
        return text;
    }();
    return name;
}

} // namespace client
