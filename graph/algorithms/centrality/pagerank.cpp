#include "graph/algorithms/centrality/pagerank.h"

#include <algorithm>
#include <cmath>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/message_passing/bsp_node.h"
#include "graph/algorithms/message_passing/coordinator.h"
#include "graph/algorithms/message_passing/run_engine.h"

namespace vorn::graph::algorithms::centrality {

namespace mp = message_passing;

namespace {

// The update: d * sum in float, 1 - d and the addition in double, rounded to float.
inline float updated(float damping, float sum) {
  return static_cast<float>((1.0 - static_cast<double>(damping)) + static_cast<double>(damping * sum));
}

}  // namespace

void pagerank_vertex::barrier_receive(uint64_t epoch) {
  if (epoch > 0) {
    float sum = 0.0f;
    messager->get_receiving_message_queue(id).for_each([&sum](float m) { sum += m; });
    old_value = value;
    value = updated(params->damping, sum);
  }
  const float share = params->weighted ? value : value / static_cast<float>(degree);
  messager->send_to_neighbors_with_weight_percent(id, share, params->bidirection);
}

void pagerank::reserve_vertices(size_t n) { vertices_.reset(n); }

mp::vertex<float, float>* pagerank::get_vertex(mp::messager_interface<float, float>& messager, float init_value,
                                                uint32_t id, uint32_t degree) {
  pagerank_vertex* v = vertices_.emplace(id);
  v->messager = &messager;
  v->id = id;
  v->degree = degree;
  v->value = init_value;
  v->old_value = 0.0f;
  v->params = &params_;
  return v;
}

void pagerank::run(memdb::graph_data_interface2* graph, std::vector<float>& values, float damping, uint32_t max_iter,
                   float tolerance, float init_value, const std::string& edge_type,
                   const std::string& weight_property, bool bidirection) {
  params_ = pagerank_params{damping, bidirection, !edge_type.empty()};
  const graph_access g(graph);
  mp::coordinator<float, float> coord(g, *this, edge_type, weight_property);
  const size_t n = coord.load_all_vertices(init_value, bidirection);
  mp::run_engine(coord, init_value, mp::bsp_node<float, float>{&coord, max_iter, tolerance, 0});
  values.resize(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) values[i] = coord.vertices[i]->value;
  });
  vertices_.reset(0);
}

void pagerank::compute(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& scores, float damping,
                       uint32_t max_iter, float tolerance, float init_value, const std::string& edge_type,
                       const std::string& weight_property, bool bidirection) {
  std::vector<float> values;
  run(graph, values, damping, max_iter, tolerance, init_value, edge_type, weight_property, bidirection);
  scores.resize(values.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, values.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) scores[i] = node_score<float>{static_cast<uint32_t>(i), values[i]};
  });
}

void pagerank::compute_top_k(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& scores,
                             float damping, uint32_t max_iter, float tolerance, float init_value,
                             const std::string& edge_type, const std::string& weight_property, bool bidirection,
                             uint32_t k) {
  std::vector<float> values;
  run(graph, values, damping, max_iter, tolerance, init_value, edge_type, weight_property, bidirection);
  scores = top_scores(values, k);
}

std::vector<node_score<float>> top_scores(const std::vector<float>& scores, uint32_t k) {
  const size_t m = std::min<size_t>(k, scores.size());
  std::vector<node_score<float>> all(scores.size());
  for (size_t i = 0; i < scores.size(); ++i) all[i] = {static_cast<uint32_t>(i), scores[i]};
  const auto before = [](const node_score<float>& a, const node_score<float>& b) {
    const bool na = std::isnan(a.score), nb = std::isnan(b.score);
    if (na != nb) return nb;
    if (!na && a.score != b.score) return a.score > b.score;
    return a.id < b.id;
  };
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(m), all.end(), before);
  all.resize(m);
  return all;
}

std::vector<float> pagerank_serial(const adj_rows& rows, float damping, uint32_t max_iter, float tolerance,
                                   float init_value, bool bidirection) {
  const size_t n = rows.size();
  std::vector<float> value(n, init_value), old(n, 0.0f), sent(n), received(n);
  std::vector<uint32_t> degree(n);
  for (size_t v = 0; v < n; ++v)
    degree[v] = static_cast<uint32_t>(bidirection ? rows[v].size() : rows[v].size() - first_out_entry(rows[v]));
  for (uint64_t e = 0;; ++e) {
    if (e > 0) {
      received.swap(sent);
      for (size_t v = 0; v < n; ++v) {
        float sum = 0.0f;
        for (const uint32_t x : rows[v]) {
          if (!bidirection && (x & kOutFlag)) break;
          const uint32_t u = x & kIdMask;
          if (u != v) sum += received[u];
        }
        old[v] = value[v];
        value[v] = updated(damping, sum);
      }
    }
    for (size_t v = 0; v < n; ++v) sent[v] = value[v] / static_cast<float>(degree[v]);
    // The change sum by fixed blocks, as the engine adds it.
    float total = 0.0f;
    for (size_t b = 0; b < n; b += mp::kAggregateBlock) {
      float block = 0.0f;
      for (size_t v = b; v < std::min(n, b + mp::kAggregateBlock); ++v) block += std::fabs(value[v] - old[v]);
      total += block;
    }
    if (tolerance > total) break;
    if (e + 1 > max_iter) break;
  }
  return value;
}

}  // namespace vorn::graph::algorithms::centrality
