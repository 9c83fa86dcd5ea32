#include "bedrock/src/storage/fault.h"

#include <csignal>

#include <atomic>

namespace vorn::graph::storage::fault {
namespace {
std::atomic<int> g_armed{0};
std::atomic<bool> g_kill{false};
std::atomic<long> g_pass{0};
}  // namespace

void arm(point p) {
  g_kill.store(false);
  g_armed.store(p);
}

void arm_kill(point p, unsigned pass) {
  g_pass.store(static_cast<long>(pass));
  g_kill.store(true);
  g_armed.store(p);
}

bool fire(point p) {
  if (g_armed.load(std::memory_order_relaxed) != p) return false;
  if (g_kill.load()) {
    if (g_pass.fetch_sub(1) > 0) return false;
    std::raise(SIGKILL);
  }
  int expected = p;
  return g_armed.compare_exchange_strong(expected, 0);
}

}  // namespace vorn::graph::storage::fault
