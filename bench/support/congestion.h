#pragma once
// The congestion control this machine gives new TCP connections, printed beside the tunnel figures. With bbr
// the kernel paces every sender (sshd, websockify, the WebSocket servers) by its own estimate of the path,
// which on loopback follows how the receiver acknowledges: rates come out lower and spread wider than with
// cubic, the kernel's own default.

#include <fstream>
#include <string>

namespace kvmr::bench {

inline std::string congestionControl() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_congestion_control");
    std::string name;
    return std::getline(in, name) && !name.empty() ? name : "unknown";
}

} // namespace kvmr::bench
