/*
 * The configured application name with each space turned into an underscore, built on the first
 * call and reused after.
 */
#include "client/instance.h"

#include "client/config.h"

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
