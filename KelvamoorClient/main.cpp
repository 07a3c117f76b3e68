#include "client/config.h"
#include "client/log.h"
#include "client/platforms.h"

#include <iostream>

int main() {
    const auto& c = client::config();
    client::logger().info("Initializing %s, version: %s", c.APPLICATION_TITLE, c.VERSION);
    client::logger().info("OS version: %s", client::platforms::osName());
    std::cout << c.VERSION_DISPLAY << std::endl;
    return 0;
}
