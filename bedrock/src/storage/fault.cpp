#include "bedrock/src/storage/fault.h"

#include <csignal>

#include <atomic>

namespace vorn::graph::storage::fault {
namespace {
// Points armed to fail, one bit each; the point armed to kill (-1: none) and the passes it lets go by.
std::atomic<unsigned> g_armed{0};
std::atomic<int> g_kill_point{-1};
std::atomic<long> g_pass{0};
unsigned bit(point p) { return 1u << static_cast<unsigned>(p); }
}  // namespace

void arm(point p) { g_armed.fetch_or(bit(p)); }

void arm_kill(point p, unsigned pass) {
  g_pass.store(static_cast<long>(pass));
  g_kill_point.store(p);
}

void disarm_all() {
  g_armed.store(0);
  g_kill_point.store(-1);
}

bool fire(point p) {
  if (g_kill_point.load(std::memory_order_relaxed) == p) {
    if (g_pass.fetch_sub(1) > 0) return false;
    std::raise(SIGKILL);
  }
  if (g_armed.load(std::memory_order_relaxed) == 0) return false;
  return (g_armed.fetch_and(~bit(p)) & bit(p)) != 0;
}

}  // namespace vorn::graph::storage::fault
