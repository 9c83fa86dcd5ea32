#include "graph/algorithms/path/path_for_cypher.h"

#include <algorithm>
#include <bitset>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "common/kernel/src/db_time.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/path/path_query_support.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::path {

struct path_for_cypher::request {
  uint32_t start = 0;
  int min_depth = 0, max_depth = 0, limit = 0;
  SearchDirectionType direction = SearchDirectionType(2);
  bool typed = false, count = false;
  const std::string* path_condition = nullptr;
  const std::string* end_node_condition = nullptr;
  const std::set<std::string>* edge_type_names = nullptr;
  const std::set<std::string>* node_type_names = nullptr;
  memdb::node_list* end_nodes = nullptr;
  memdb::path_list* paths = nullptr;
  bool write_nothing = false;  // the end-nodes-only form without an output
  uint64_t* count_out = nullptr;
};

namespace {

// Records a path only when its last node's type is in the set.
class node_type_record_gate final : public path_gate {
 public:
  node_type_record_gate(const std::bitset<256>& types, const adjacency_view& v) : types_(types), v_(v) {
    answers_.node_types = v.node_types();
    for (unsigned t = 0; t < 256; ++t) answers_.times_of[t] = types.test(t) ? 1 : 0;
  }
  bool pass(uint32_t node, uint32_t, adjacency_side, uint64_t) const override {
    return types_.test(v_.node_type(node));
  }
  const path_type_answers* by_type() const override { return &answers_; }

 private:
  const std::bitset<256>& types_;
  const adjacency_view& v_;
  path_type_answers answers_;
};

}  // namespace

path_for_cypher::path_for_cypher(memdb::graph_data_interface2* graph)
    : filter_owner(graph), end_node_filter_(std::make_unique<filter::condition_filter_v2>(graph)) {}

path_for_cypher::~path_for_cypher() = default;

STATUS_ENUM path_for_cypher::query_path(uint32_t start, int min_depth, int max_depth, int limit,
                                        SearchDirectionType direction, const std::string& path_condition,
                                        const std::string& end_node_condition, memdb::node_list& end_nodes,
                                        memdb::path_list& paths) {
  request r;
  r.start = start, r.min_depth = min_depth, r.max_depth = max_depth, r.limit = limit, r.direction = direction;
  r.path_condition = &path_condition, r.end_node_condition = &end_node_condition;
  r.end_nodes = &end_nodes, r.paths = &paths;
  return run(r);
}

STATUS_ENUM path_for_cypher::query_path(uint32_t start, int min_depth, int max_depth, int limit,
                                        SearchDirectionType direction, const std::string& path_condition,
                                        const std::string& end_node_condition, memdb::node_list* end_nodes) {
  request r;
  r.start = start, r.min_depth = min_depth, r.max_depth = max_depth, r.limit = limit, r.direction = direction;
  r.path_condition = &path_condition, r.end_node_condition = &end_node_condition;
  r.end_nodes = end_nodes;
  r.write_nothing = end_nodes == nullptr;
  return run(r);
}

STATUS_ENUM path_for_cypher::query_path(uint32_t start, int min_depth, int max_depth, int limit,
                                        SearchDirectionType direction, const std::set<std::string>& edge_type_names,
                                        const std::set<std::string>& node_type_names, memdb::node_list* end_nodes,
                                        memdb::path_list* paths) {
  request r;
  r.start = start, r.min_depth = min_depth, r.max_depth = max_depth, r.limit = limit, r.direction = direction;
  r.typed = true;
  r.edge_type_names = &edge_type_names, r.node_type_names = &node_type_names;
  r.end_nodes = end_nodes, r.paths = paths;
  return run(r);
}

STATUS_ENUM path_for_cypher::query_path_count(uint32_t start, int min_depth, int max_depth,
                                              SearchDirectionType direction, const std::string& path_condition,
                                              const std::string& end_node_condition, uint64_t& count) {
  request r;
  r.start = start, r.min_depth = min_depth, r.max_depth = max_depth, r.direction = direction;
  r.count = true;
  r.path_condition = &path_condition, r.end_node_condition = &end_node_condition;
  r.count_out = &count;
  return run(r);
}

STATUS_ENUM path_for_cypher::run(const request& r) {
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  if (r.start >= graph_->get_node_id_size()) return S_NODE_NOT_EXIST;
  if (r.count) {
    if (r.min_depth < 1 || r.max_depth < 1 || r.min_depth > r.max_depth) return S_INVALID_PARAMETER;
  } else {
    if (r.min_depth < 0 || r.max_depth < 0 || r.limit < 0 || r.min_depth > r.max_depth) return S_INVALID_PARAMETER;
    if (r.typed && !r.end_nodes && !r.paths) return S_INVALID_PARAMETER;
  }
  const graph_access g(graph_);
  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  if (r.start >= v.node_count() || v.node_type(r.start) >= EMPTY_TYPE) return S_NODE_NOT_EXIST;

  bool has_path = false, has_end = false;
  type_filter edge_filter, node_filter;  // the named types (none when untyped)
  if (!r.typed) {
    if (!r.path_condition->empty()) {
      if (!filter_->sql_parser(*r.path_condition)) return S_INVALID_PARAMETER;
      has_path = true;
    }
    if (!r.end_node_condition->empty()) {
      if (!end_node_filter_->sql_parser(*r.end_node_condition)) return S_INVALID_PARAMETER;
      has_end = true;
    }
  } else {
    if (STATUS_ENUM s = g.edge_filter(*r.edge_type_names, edge_filter)) return s;
    if (STATUS_ENUM s = g.node_filter(*r.node_type_names, node_filter)) return s;
  }
  const std::bitset<256>& edge_ids = edge_filter.types.bits();
  const std::bitset<256>& node_ids = node_filter.types.bits();
  const bool edge_gate = r.typed && !r.edge_type_names->empty();
  const bool node_gate = r.typed && !r.node_type_names->empty();

  path_request spec;
  spec.from = r.start;
  spec.to = r.start;
  spec.min_depth = std::max(r.min_depth, 1);
  spec.max_depth = r.max_depth;
  spec.direction = r.direction;
  spec.rule = DistinctEdge;
  spec.clock_start = db_time::thread_start;
  const path_tables tables = path_tables::of(v);
  // The conditions are checked on every candidate without a rejected-node cache.
  std::unique_ptr<condition_gate> step_condition, end_condition;
  if (has_path) step_condition = std::make_unique<condition_gate>(*filter_, v, false);
  if (has_end) end_condition = std::make_unique<condition_gate>(*end_node_filter_, v, false);

  if (r.count) {
    const path_count c = count_paths(tables, spec, step_condition.get(), end_condition.get());
    if (c.timed_out) return S_SERVER_TIMEOUT;
    *r.count_out = c.count;
    return S_OK;
  }
  if (r.write_nothing) return S_OK;

  // The zero-length path: the start under the end restriction, with an empty edge record.
  uint32_t z = 0;
  if (r.min_depth == 0) {
    if (r.typed) {
      z = !node_gate || node_ids.test(v.node_type(r.start)) ? 1 : 0;
    } else if (!has_end) {
      z = 1;
    } else {
      std::vector<uint8_t> placeholder(std::max<uint32_t>(v.record_width(), vorn::global::rel_entity_ref::header));
      vorn::global::rel_entity_ref::fill_empty(placeholder.data(), static_cast<uint32_t>(placeholder.size()));
      z = end_node_filter_->check_conditions(v.node_record(r.start), placeholder.data(), 0, r.start) == CHECK_PASS ? 1
                                                                                                                   : 0;
    }
  }

  path_scratch scratch;  // declared before the result, which borrows its memory
  found_paths found;
  // The zero-length path takes one place of the limit.
  const int64_t room = r.limit > 0 ? int64_t{r.limit} - z : 0;
  if (r.max_depth >= 1 && (r.limit == 0 || room > 0)) {
    spec.limit = static_cast<uint64_t>(room);
    std::bitset<256> edges = edge_ids;
    path_type_gate types;
    if (edge_gate) types.edge_types = &edges;
    node_type_record_gate by_node_type(node_ids, v);
    path_step_gate gate;
    gate.condition = step_condition.get();
    if (edge_gate) gate.types = &types;
    path_targets targets;
    targets.kind = path_targets::open;
    if (r.typed)
      targets.record_gate = node_gate ? &by_node_type : nullptr;
    else
      targets.record_gate = end_condition.get();
    found = enumerate_paths(tables, spec, gate, targets, scratch);
    if (found.timed_out()) {
      if (r.end_nodes) r.end_nodes->clear();
      if (r.paths) empty_paths(*r.paths);
      return S_SERVER_TIMEOUT;
    }
  }

  const size_t n = found.size();
  const size_t t = n + z;
  // Entry k > 0 (or any k without the zero-length path) is found path k - z.
  const auto last_node = [&](size_t k) { return found.steps(k)[found.length(k) - 1].next_node & STEP_NODE_MASK; };
  if (r.paths) {
    empty_paths(*r.paths);
    if (r.end_nodes) {
      r.end_nodes->clear();
      r.end_nodes->grow_by(t);
    }
    fill_paths(*r.paths, t, [&](size_t k, tbb::concurrent_vector<edge_id>& p) {
      if (k < z) {
        p.push_back(zero_length_marker(r.start));
        if (r.end_nodes) (*r.end_nodes)[k] = r.start;
        return;
      }
      append_path(found, k - z, r.start, p);
      if (r.end_nodes) (*r.end_nodes)[k] = last_node(k - z);
    });
  } else if (r.end_nodes) {
    r.end_nodes->clear();
    r.end_nodes->grow_by(t);
    if (z == 1) (*r.end_nodes)[0] = r.start;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, serial_paths), [&](const tbb::blocked_range<size_t>& b) {
      for (size_t k = b.begin(); k != b.end(); ++k) (*r.end_nodes)[k + z] = last_node(k);
    });
  }
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
