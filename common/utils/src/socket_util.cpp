// Exact-length socket reads and whole writes (see socket_util.h).
#include "common/utils/include/socket_util.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>

#include "bedrock/log.h"

namespace vorn::graph::socket_util {

namespace {

constexpr const char* kSocketUtilLog = "common/utils/include/socket_util";
using clock = std::chrono::steady_clock;

// The socket's receive time-out, or zero when it has none (or is not a socket).
clock::duration receive_timeout(int socket) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  if (::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return clock::duration::zero();
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

// Reads until count bytes are in, or until the earlier of the socket's time-out (from now) and
// until; clock::time_point::max() for no deadline of the caller's.
int64_t receive(int socket, void* buffer, int64_t count, clock::time_point until) {
  if (count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  const clock::duration limit = receive_timeout(socket);
  const clock::time_point now = clock::now();
  const bool bounded = limit != clock::duration::zero() || until != clock::time_point::max();
  const clock::time_point deadline =
      limit != clock::duration::zero() && limit < until - now ? now + limit : until;
  int64_t got = 0;
  while (got < count) {
    if (bounded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      int ready = 0;
      if (left > 0) {
        pollfd p{socket, POLLIN, 0};
        ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
          VORN_LOG(2, 0, kSocketUtilLog) << "socket recv error: " << std::strerror(errno);
          return -1;
        }
      }
      if (ready == 0) {
        VORN_LOG(2, 0, kSocketUtilLog) << "socket recv error: " << std::strerror(ETIMEDOUT);
        return -1;
      }
    }
    // Under a time-out, poll decides how long to wait and recv takes what has arrived; without
    // one, recv waits for the full amount.
    const int flags = bounded ? MSG_DONTWAIT : MSG_WAITALL;
    const ssize_t n = ::recv(socket, out + got, static_cast<size_t>(count - got), flags);
    if (n > 0) {
      got += n;
    } else if (n == 0) {
      VORN_LOG(1, 0, kSocketUtilLog) << "socket closed: " << socket;
      return -1;
    } else if (errno == EAGAIN && flags == MSG_DONTWAIT) {
      continue;
    } else if (errno != EINTR) {
      VORN_LOG(2, 0, kSocketUtilLog) << "socket recv error: " << std::strerror(errno);
      return -1;
    }
  }
  return count;
}

}  // namespace

int64_t recv_all_data(int socket, void* buffer, int64_t count) {
  return receive(socket, buffer, count, clock::time_point::max());
}

int64_t recv_all_data(int socket, void* buffer, int64_t count, clock::time_point until) {
  return receive(socket, buffer, count, until);
}

bool send_all(int socket, const void* buffer, size_t count) {
  const auto* in = static_cast<const char*>(buffer);
  size_t sent = 0;
  while (sent < count) {
    const ssize_t n = ::send(socket, in + sent, count - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return false;
  }
  return true;
}

}  // namespace vorn::graph::socket_util
