#pragma once
// Bounds on what a broker or portal may send: far above any real reply (the largest script or desktop list is
// a few MiB), low enough that a broken or hostile peer cannot exhaust memory. Sizes count decoded bytes.

namespace client {

// A broker reply body (REST answers, connection scripts, a portal's JSON reply).
inline constexpr long long BROKER_REPLY_MAX_BYTES = 64LL << 20;
// One service picture as received, once its reply is unpacked.
inline constexpr long long PICTURE_MAX_BYTES = 4LL << 20;
// The largest width or height of a service picture that is decoded; a larger one keeps the default picture.
inline constexpr int PICTURE_MAX_SIDE = 4096;

} // namespace client
