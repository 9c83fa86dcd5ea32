// The parallel loop of the table passes: every id of [0, n) once, on the task scheduler's workers,
// grain 1, automatic partitioning, in a task-group context of its own (an exception of the body
// cancels the loop and reaches the caller). Returns when every id is done.
#pragma once
#include <cstddef>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

namespace vorn::graph::memdb::v2 {

template <class Body>
void for_ids(size_t n, const Body& body) {
  if (n == 0) return;
  tbb::task_group_context ctx;
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, n, 1),
      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) body(i);
      },
      tbb::auto_partitioner(), ctx);
}

}  // namespace vorn::graph::memdb::v2
