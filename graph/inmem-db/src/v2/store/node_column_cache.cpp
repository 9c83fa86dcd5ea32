// The node column cache of a graph (node_column_cache.h): the part that is not a template.
#include "graph/inmem-db/src/v2/store/node_column_cache.h"

#include <oneapi/tbb/task_arena.h>

namespace vorn::graph::memdb::v2 {

std::vector<node_column_cache::entry> node_column_cache::roll_over(uint64_t epoch) {
  std::vector<entry> gone;
  if (epoch == epoch_) return gone;
  gone.swap(entries_);
  kept_bytes_ = 0;
  epoch_ = epoch;
  return gone;
}

void node_column_cache::run_isolated(void (*run)(void*), void* ctx) {
  tbb::this_task_arena::isolate([&] { run(ctx); });
}

}  // namespace vorn::graph::memdb::v2
