#include "graph/algorithms/path/path_query_support.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::path {

namespace {

// The node record a condition reads: the view's, or an empty-record placeholder for an id the
// node table does not reach (every operand then fails on the node side).
const uint8_t* node_record_of(const adjacency_view& v, uint32_t node) noexcept {
  static const uint8_t empty_record[1] = {EMPTY_TYPE};
  const uint8_t* r = v.node_record(node);
  return r ? r : empty_record;
}

}  // namespace

void condition_gate::free_words::operator()(uint64_t* p) const noexcept { std::free(p); }

condition_gate::condition_gate(const filter::condition_filter_v2& filter, const adjacency_view& view, bool cache)
    : filter_(filter),
      view_(view),
      memo_(filter.has_condition() && !filter.reads_edge()),
      // A condition that reads no node never fails on the node: its entries hold every answer.
      cache_(!memo_ && filter.reads_node() && cache && filter.node_failure_final()),
      per_entry_(filter.has_condition() && !filter.reads_node() && filter.reads_edge()) {
  if (filter.tests_node_type_only()) {
    // Only the type byte is read: one check per type byte answers for every node.
    by_type_ = std::make_unique<path_type_answers>();
    by_type_->node_types = view.node_types();
    std::vector<uint8_t> edge(std::max<uint32_t>(view.record_width(), vorn::global::rel_entity_ref::header));
    vorn::global::rel_entity_ref::fill_empty(edge.data(), static_cast<uint32_t>(edge.size()));
    for (unsigned t = 0; t < 256; ++t) {
      const uint8_t node[1] = {static_cast<uint8_t>(t)};
      by_type_->times_of[t] = filter.check_conditions(node, edge.data(), 0, 0) == CHECK_PASS ? 1 : 0;
    }
  }
  if (!memo_ && !cache_ && !per_entry_) return;
  // calloc: a large table comes zeroed from the system, touched only where it is met.
  in_base_ = per_entry_ ? view.entry_count(side_out) : 0;
  const uint64_t slots = per_entry_ ? in_base_ + view.entry_count(side_in) : uint64_t{view.node_count()};
  const size_t words = static_cast<size_t>((slots + slots_per_word - 1) / slots_per_word);
  known_.reset(static_cast<uint64_t*>(std::calloc(std::max<size_t>(words, 1), sizeof(uint64_t))));
  if (!known_) throw std::bad_alloc();
}

bool condition_gate::pass(uint32_t node, uint32_t owner, adjacency_side side, uint64_t entry) const {
  // An edge of a type the condition tests no property of passes without its record being read.
  if (filter_.passes_edge_type(view_.edge_types(side)[entry])) return true;
  const uint64_t slot = per_entry_ ? (side == side_in ? in_base_ + entry : entry) : node;
  const unsigned shift = static_cast<unsigned>(2 * (slot % slots_per_word));
  if (known_) {
    const uint64_t k =
        std::atomic_ref<uint64_t>(known_[slot / slots_per_word]).load(std::memory_order_relaxed) >> shift;
    if (k & 1) return (k & 2) != 0;
  }
  const OperationResult r =
      filter_.check_conditions(node_record_of(view_, node), view_.record(side, owner, entry), owner, node);
  if (memo_ || per_entry_ || (r == CHECK_NODE_FAILED && cache_))
    std::atomic_ref<uint64_t>(known_[slot / slots_per_word])
        .fetch_or(uint64_t{r == CHECK_PASS ? 3u : 1u} << shift, std::memory_order_relaxed);
  return r == CHECK_PASS;
}

void append_path(const found_paths& found, size_t i, uint32_t from, tbb::concurrent_vector<edge_id>& out) {
  const query_edge_t* steps = found.steps(i);
  const uint32_t len = found.length(i);
  // A short path is converted on the stack and copied in by one grow_by over a range, which
  // constructs each element in place; growing by a count would construct them empty first and
  // then assign them through the vector's iterator.
  constexpr uint32_t on_stack = 32;
  if (len <= on_stack) {
    edge_id buf[on_stack];
    uint32_t previous = from;
    for (uint32_t k = 0; k < len; ++k) {
      buf[k] = step_edge(previous, steps[k]);
      previous = steps[k].next_node & STEP_NODE_MASK;
    }
    out.grow_by(buf, buf + len);
    return;
  }
  auto it = out.grow_by(len);
  uint32_t previous = from;
  for (uint32_t k = 0; k < len; ++k, ++it) {
    *it = step_edge(previous, steps[k]);
    previous = steps[k].next_node & STEP_NODE_MASK;
  }
}

void empty_paths(memdb::path_list& paths) {
  if (paths.size() > serial_paths)
    tbb::parallel_for(tbb::blocked_range<size_t>(0, paths.size()), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) paths[i].clear();
    });
  paths.clear();
}

void convert_paths(const found_paths& found, uint32_t from, size_t n, memdb::path_list& paths_out) {
  empty_paths(paths_out);
  fill_paths(paths_out, n, [&](size_t i, tbb::concurrent_vector<edge_id>& p) { append_path(found, i, from, p); });
}

void append_path_nodes(const memdb::path_list& paths, uint64_t node_count, memdb::node_list& nodes_out) {
  std::vector<std::atomic<uint8_t>> on(node_count);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, paths.size()), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i)
      for (const edge_id& e : paths[i]) {
        // The ids come from the tables; one beyond the node count names no record and is left out.
        if (e.start_id < node_count) on[e.start_id].store(1, std::memory_order_relaxed);
        if (e.end_id < node_count) on[e.end_id].store(1, std::memory_order_relaxed);
      }
  });
  nodes_out.reserve(nodes_out.size() + node_count);
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, node_count, 4096), [&](const tbb::blocked_range<uint64_t>& r) {
    std::vector<uint32_t> mine;
    for (uint64_t k = r.begin(); k != r.end(); ++k)
      if (on[k].load(std::memory_order_relaxed)) mine.push_back(static_cast<uint32_t>(k));
    if (!mine.empty()) nodes_out.grow_by(mine.begin(), mine.end());
  });
}

STATUS_ENUM run_two_node_query(memdb::graph_data_interface2* graph, filter::condition_filter_v2& filter,
                               DistinctType rule, bool breadth_first, bool refuse_same_ends, uint32_t from,
                               uint32_t to, int min_depth, int max_depth, SearchDirectionType direction,
                               const std::string& condition, int64_t limit, memdb::path_list& paths_out,
                               memdb::node_list* nodes_out) {
  if (!graph) return S_INTERNAL_SERVER_ERROR;
  const uint64_t ids = graph->get_node_id_size();
  if (from >= ids || to >= ids) return S_NODE_NOT_EXIST;
  if (min_depth <= 0 || max_depth <= 0 || limit < 0 || min_depth > max_depth) return S_INVALID_PARAMETER;
  if (refuse_same_ends && from == to) return S_INVALID_PARAMETER;
  const graph_access g(graph);
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  if (v.node_type(from) >= EMPTY_TYPE || v.node_type(to) >= EMPTY_TYPE) return S_NODE_NOT_EXIST;
  if (!condition.empty() && !filter.sql_parser(condition)) return S_INVALID_PARAMETER;

  // The request's start, taken on the calling thread: the workers test the clock against it.
  const tbb::tick_count start = db_time::thread_start;
  empty_paths(paths_out);

  path_request spec;
  spec.from = from;
  spec.to = to;
  spec.min_depth = min_depth;
  spec.max_depth = max_depth;
  spec.direction = direction;
  spec.rule = rule;
  spec.breadth_first = breadth_first;
  spec.limit = static_cast<uint64_t>(limit);
  spec.clock_start = start;
  const path_tables tables = path_tables::of(v);
  std::unique_ptr<condition_gate> gate;
  if (!condition.empty()) gate = std::make_unique<condition_gate>(filter, v);
  path_scratch scratch;
  path_step_gate step;
  step.condition = gate.get();
  const found_paths found = enumerate_paths(tables, spec, step, path_targets{}, scratch);
  if (found.timed_out()) return S_SERVER_TIMEOUT;
  convert_paths(found, from, found.size(), paths_out);
  if (nodes_out) append_path_nodes(paths_out, v.node_count(), *nodes_out);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
