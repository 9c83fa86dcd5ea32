#include "graph/algorithms/community/lpa_semi_sync.h"

#include <atomic>
#include <numeric>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/community/label_tally.h"
#include "graph/algorithms/message_passing/coordinator.h"
#include "graph/algorithms/message_passing/mini_batch_node.h"
#include "graph/algorithms/message_passing/run_engine.h"

namespace vorn::graph::algorithms::community {

namespace mp = message_passing;

void lpa_semi_sync_vertex::barrier_receive(uint64_t) {
  old_value = value;
  std::atomic_ref<uint8_t> stale(run->stale[id]);
  if (!stale.load(std::memory_order_relaxed)) return;
  stale.store(0, std::memory_order_relaxed);
  const std::vector<uint32_t>& row = (*run->rows)[id];
  label_scratch& mine = run->scratch.local();
  std::vector<uint32_t>& labels = mine.labels;
  labels.resize(row.size());
  const uint32_t* label = run->label.data();
  for (size_t k = 0; k < row.size(); ++k) labels[k] = label[row[k] & kIdMask];
  value = mine.tally.most_frequent(labels, value);
  if (value == old_value) return;
  run->label[id] = value;
  for (const uint32_t e : row) std::atomic_ref<uint8_t>(run->stale[e & kIdMask]).store(1, std::memory_order_relaxed);
}

void lpa_semi_sync::reserve_vertices(size_t n) { vertices_.reset(n); }

mp::vertex<uint32_t, uint32_t>* lpa_semi_sync::get_vertex(mp::messager_interface<uint32_t, uint32_t>& messager,
                                                          uint32_t, uint32_t id, uint32_t degree) {
  lpa_semi_sync_vertex* v = vertices_.emplace(id);
  v->messager = &messager;
  v->id = id;
  v->degree = degree;
  v->value = id;
  v->old_value = 0;
  v->run = &run_;
  return v;
}

void lpa_semi_sync::compute(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& labels,
                            uint32_t max_iter, float, float) {
  const graph_access g(graph);
  if (g.node_id_size() == 0) {
    labels.clear();
    return;
  }
  mp::coordinator<uint32_t, uint32_t> coord(g, *this, "", "");
  const size_t n = coord.load_all_vertices(0, false);
  run_.rows = &g.adjacency_rows();
  run_.label.resize(n);
  std::iota(run_.label.begin(), run_.label.end(), 0u);
  run_.stale.assign(n, 1);
  mp::run_engine(coord, 0u, mp::mini_batch_node<uint32_t, uint32_t>{&coord, max_iter, 0.0f, 1});
  labels.resize(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i)
      labels[i] = node_score<uint32_t>{static_cast<uint32_t>(i), coord.vertices[i]->value};
  });
  vertices_.reset(0);
  run_.scratch.clear();
  run_.label = {};
  run_.stale = {};
}

std::vector<uint32_t> lpa_semi_sync_serial(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes,
                                           uint32_t max_iter) {
  const size_t n = rows.size();
  std::vector<uint32_t> value(n), old(n, 0);
  for (size_t v = 0; v < n; ++v) value[v] = static_cast<uint32_t>(v);
  std::vector<uint32_t> labels;
  for (uint64_t i = 0;;) {
    for (const auto& members : classes)
      for (const uint32_t v : members) {
        labels.clear();
        for (const uint32_t x : rows[v]) labels.push_back(value[x & kIdMask]);
        old[v] = value[v];
        value[v] = most_frequent_label(labels, value[v]);
      }
    size_t changed = 0;
    for (size_t v = 0; v < n; ++v) changed += value[v] != old[v];
    if (changed == 0 || changed == n) break;
    if (++i > max_iter) break;
  }
  return value;
}

}  // namespace vorn::graph::algorithms::community
