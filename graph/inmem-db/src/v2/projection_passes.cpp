#include "graph/inmem-db/src/v2/projection_passes.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/thread_lists.h"

namespace vorn::graph::memdb::v2::utils {

using vorn::global::load_type;
using vorn::global::rel_entity_ref;
using vorn::global::store_type;

namespace {

template <class Body>
void over_rows(size_t n, const Body& body) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 256), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) body(i);
  });
}

}  // namespace

void scan_node_topology(uint8_t type_i, const vorn::global::node_table& nodes, vorn::global::rel_table& out_table,
                        std::vector<std::vector<uint32_t>>& ids, std::vector<std::vector<edge_mem_handle>>& edges) {
  thread_lists<std::vector<uint32_t>> l_ids;
  thread_lists<std::vector<edge_mem_handle>> l_edges;
  over_rows(nodes.size(), [&](size_t i) {
    if (load_type(nodes.record(i)) != type_i) return;
    l_ids.local().push_back(static_cast<uint32_t>(i));
    if (i >= out_table.size()) return;
    auto row = out_table.row(i);
    auto& mine = l_edges.local();
    for (size_t k = 0; k < row.size(); ++k) {
      const auto& r = row[k];
      mine.push_back(edge_mem_handle{static_cast<uint32_t>(i), r.other_id(), r.rel_id(), r.type_i,
                                     row.record(k) + rel_entity_ref::header});
    }
  });
  move_sub_elements(l_ids, ids);
  move_sub_elements(l_edges, edges);
}

void mark_nodes_empty(vorn::global::node_table& nodes, const std::vector<std::vector<uint32_t>>& ids) {
  over_rows(ids.size(), [&](size_t k) {
    for (uint32_t id : ids[k])
      if (id < nodes.size()) store_type(nodes.record(id), EMPTY_TYPE);
  });
}

void drop_edges_of_empty_nodes(const vorn::global::node_table& nodes, vorn::global::rel_table& table) {
  const size_t n = nodes.size();
  auto empty = [&](uint32_t id) { return id < n && load_type(nodes.record(id)) == EMPTY_TYPE; };
  over_rows(table.size(), [&](size_t i) {
    if (empty(static_cast<uint32_t>(i))) {
      table.rows[i].clear();
      return;
    }
    table.row(i).erase_if([&](const uint8_t* p) {
      return empty(reinterpret_cast<const rel_entity_ref*>(p)->other_id());
    });
  });
}

void drop_edge_types(vorn::global::rel_table& table, const std::set<uint8_t>& types) {
  if (types.empty()) return;
  bool drop[256] = {};
  for (uint8_t t : types) drop[t] = true;
  over_rows(table.size(), [&](size_t i) {
    table.row(i).erase_if([&](const uint8_t* p) { return drop[p[0]]; });
  });
}

}  // namespace vorn::graph::memdb::v2::utils
