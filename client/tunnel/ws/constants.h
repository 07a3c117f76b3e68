/*
 * Status codes numbered 0 to 4 in declaration order, plus shared buffer and timing constants.
 */
#pragma once

namespace client::wstunnel {

enum : int { STATUS_CONNECTING = 0, STATUS_LISTENING, STATUS_ERROR, STATUS_INIT, STATUS_CLOSE };

constexpr int BUFFER_SIZE = 65535;
constexpr long long CONNECTION_TTL = 5;
constexpr double SLEEP_TIME = 0.2;

} // namespace client::wstunnel
