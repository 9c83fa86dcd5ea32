#include "graph/algorithms/community/lpa_sync.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/community/label_tally.h"
#include "graph/algorithms/message_passing/bsp_node.h"
#include "graph/algorithms/message_passing/coordinator.h"
#include "graph/algorithms/message_passing/run_engine.h"

namespace vorn::graph::algorithms::community {

namespace mp = message_passing;

void lpa_sync_vertex::barrier_receive(uint64_t epoch) {
  if (epoch > 0) {
    label_scratch& mine = scratch->local();
    std::vector<uint32_t>& labels = mine.labels;
    labels.clear();
    messager->get_receiving_message_queue(id).for_each([&labels](uint32_t label) { labels.push_back(label); });
    old_value = value;
    value = mine.tally.most_frequent(labels, value);
  }
  messager->send_to_neighbors(id, value, true);
}

void lpa_sync::reserve_vertices(size_t n) { vertices_.reset(n); }

mp::vertex<uint32_t, uint32_t>* lpa_sync::get_vertex(mp::messager_interface<uint32_t, uint32_t>& messager, uint32_t,
                                                     uint32_t id, uint32_t degree) {
  lpa_sync_vertex* v = vertices_.emplace(id);
  v->messager = &messager;
  v->id = id;
  v->degree = degree;
  v->value = id;
  v->old_value = 0;
  v->scratch = &scratch_;
  return v;
}

void lpa_sync::compute(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& labels,
                       uint32_t max_iter, float, float) {
  const graph_access g(graph);
  mp::coordinator<uint32_t, uint32_t> coord(g, *this, "", "");
  const size_t n = coord.load_all_vertices(0, true);
  mp::run_engine(coord, 0u, mp::bsp_node<uint32_t, uint32_t>{&coord, max_iter, 0.0f, 1});
  labels.resize(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i)
      labels[i] = node_score<uint32_t>{static_cast<uint32_t>(i), coord.vertices[i]->value};
  });
  vertices_.reset(0);
  scratch_.clear();
}

std::vector<uint32_t> lpa_sync_serial(const adj_rows& rows, uint32_t max_iter) {
  const size_t n = rows.size();
  std::vector<uint32_t> value(n), old(n, 0), sent(n);
  for (size_t v = 0; v < n; ++v) value[v] = static_cast<uint32_t>(v);
  std::vector<uint32_t> labels;
  for (uint64_t e = 0;; ++e) {
    if (e > 0) {
      for (size_t v = 0; v < n; ++v) {
        labels.clear();
        for (const uint32_t x : rows[v])
          if ((x & kIdMask) != v) labels.push_back(sent[x & kIdMask]);
        old[v] = value[v];
        value[v] = most_frequent_label(labels, value[v]);
      }
    }
    sent = value;
    size_t changed = 0;
    for (size_t v = 0; v < n; ++v) changed += value[v] != old[v];
    if (changed == 0 || changed == n) break;
    if (e + 1 > max_iter) break;
  }
  return value;
}

}  // namespace vorn::graph::algorithms::community
