#include "graph/inmem-db/src/v2/image/projection_passes.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/import/graph_db_importer.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"
#include "graph/inmem-db/src/v2/store/thread_lists.h"

namespace vorn::graph::memdb::v2 {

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

STATUS_ENUM graph_db_importer::scan_node_topology(unsigned char type_i, graph_db_rel_manager& rel,
                                                  std::vector<std::vector<uint32_t>>& ids,
                                                  std::vector<std::vector<edge_mem_handle>>& edges) {
  using vorn::global::load_type;
  using vorn::global::rel_entity_ref;
  const auto& nodes = rel.all_node_i;
  auto& out_table = rel.rel_table;
  utils::thread_lists<std::vector<uint32_t>> l_ids;
  utils::thread_lists<std::vector<edge_mem_handle>> l_edges;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, nodes.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
    auto& mine_ids = l_ids.local();
    auto& mine_edges = l_edges.local();
    for (size_t i = r.begin(); i != r.end(); ++i) {
      if (load_type(nodes.record(i)) != type_i) continue;
      mine_ids.push_back(static_cast<uint32_t>(i));
      if (i >= out_table.size()) continue;
      auto row = out_table.row(i);
      for (size_t k = 0; k < row.size(); ++k) {
        const auto& rec = row[k];
        mine_edges.push_back(edge_mem_handle{static_cast<uint32_t>(i), rec.other_id(), rec.rel_id(), rec.type_i,
                                             row.record(k) + rel_entity_ref::header});
      }
    }
  });
  utils::move_sub_elements(l_ids, ids);
  utils::move_sub_elements(l_edges, edges);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
