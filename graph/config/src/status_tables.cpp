#include "graph/config/src/status_tables.h"

namespace vorn::graph {
namespace {

// The message views in status.h point at string literals, so their data() is NUL-terminated and
// a constant expression: the pointer table is built at compile time.
constexpr std::array<const char*, STATUS_COUNT> message_pointers() {
  std::array<const char*, STATUS_COUNT> out{};
  for (int s = 0; s < STATUS_COUNT; ++s) out[s] = status_tables::messages[s].data();
  return out;
}

}  // namespace

constinit const std::array<const char*, STATUS_COUNT> STATUS_MESSAGE = message_pointers();
constinit const std::array<int32_t, STATUS_COUNT> STATUS_CODE = status_tables::codes;

}  // namespace vorn::graph
