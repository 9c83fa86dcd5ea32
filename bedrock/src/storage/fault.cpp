#include "bedrock/src/storage/fault.h"

#include <atomic>

namespace vorn::graph::storage::fault {
namespace {
// One bit per armed point.
std::atomic<unsigned> g_armed{0};
unsigned bit(point p) { return 1u << static_cast<unsigned>(p); }
}  // namespace

void arm(point p) { g_armed.fetch_or(bit(p)); }

void disarm_all() { g_armed.store(0); }

bool fire(point p) {
  if (g_armed.load(std::memory_order_relaxed) == 0) return false;
  return (g_armed.fetch_and(~bit(p)) & bit(p)) != 0;
}

}  // namespace vorn::graph::storage::fault
