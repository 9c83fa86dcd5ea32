#include "bedrock/src/storage/fault.h"

#include <atomic>

namespace vorn::graph::storage::fault {
namespace {
std::atomic<int> g_armed{0};
}

void arm(point p) { g_armed.store(p); }

bool fire(point p) {
  int expected = p;
  return g_armed.compare_exchange_strong(expected, 0);
}

}  // namespace vorn::graph::storage::fault
