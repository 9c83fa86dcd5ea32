// Exact-length reads and whole writes on a connected stream socket.
//
// Thread-safety: the functions keep no state; concurrent calls on one socket interleave their bytes
// as the system does.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bedrock/records/visibility.h"

namespace vorn::graph::socket_util {

// Reads exactly count bytes into buffer: count once they are all there; 0 without touching the
// socket when count, taken as a signed number, is 0 or less; -1 when the peer closed the connection
// ("socket closed: <fd>", level 1) or a receive failed ("socket recv error: <text>", level 2).
// Interrupted receives are repeated. When the socket has a receive time-out (SO_RCVTIMEO), it bounds
// the whole call, not each receive: a peer that trickles a byte now and then cannot hold the caller
// longer than one time-out per call.
WEAVE_API int64_t recv_all_data(int socket, void* buffer, int64_t count);
// The same with a deadline besides the socket's time-out: the call also fails ("socket recv error:
// Connection timed out", level 2) once the steady clock reaches until.
WEAVE_API int64_t recv_all_data(int socket, void* buffer, int64_t count, std::chrono::steady_clock::time_point until);

// Writes all count bytes: true when they were all accepted. Never raises SIGPIPE (a peer that
// reset the connection gives false); interrupted and partial sends are continued.
WEAVE_API bool send_all(int socket, const void* buffer, size_t count);

}  // namespace vorn::graph::socket_util
