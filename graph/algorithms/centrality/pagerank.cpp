#include "graph/algorithms/centrality/pagerank.h"

#include <algorithm>
#include <cmath>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/vorn_exception.h"
#include "graph/algorithms/base/packed_rows.h"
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

uint64_t sender_packings() noexcept {
  return row_packings(row_part::in_entries) + row_packings(row_part::all_entries);
}

void pagerank::load(const mp::pull_layout& layout, float init_value) {
  layout_ = layout;
  const adj_rows& rows = *layout.rows;
  n_ = rows.size();
  value_.reset(new float[n_]);
  old_.reset(new float[n_]);
  const bool weighted = params_.weighted;
  receive_.reset(weighted ? new uint32_t[n_] : nullptr);
  if (!weighted) {
    auto packed = packed_rows_of(graph_, rows, layout.receive_all ? row_part::all_entries : row_part::in_entries);
    first_ = packed->first();
    from_ = packed->entries();
    degree_ = packed->degree();
    senders_ = std::move(packed);
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n_, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t v = r.begin(); v != r.end(); ++v) {
      // Weighted runs receive along in-entries only, whatever the flag.
      if (weighted) receive_[v] = static_cast<uint32_t>(first_out_entry(rows[v]));
      value_[v] = init_value;
      old_[v] = 0.0f;
    }
  });
}

template <bool Weighted>
void pagerank::update_range(size_t first, size_t last, const float* received) {
  const float damping = params_.damping;
  for (size_t v = first; v != last; ++v) {
    float sum = 0.0f;
    if constexpr (Weighted) {
      const uint32_t* entry = (*layout_.rows)[v].data();
      const uint32_t count = receive_[v];
      const uint32_t self = static_cast<uint32_t>(v);
      const float* share = layout_.shares->shares.data() + layout_.shares->offsets[v];
      for (uint32_t k = 0; k < count; ++k) {
        const uint32_t u = entry[k] & kIdMask;
        if (u != self && share[k] >= 0.0f) sum += received[u] * share[k];
      }
    } else {
      for (uint64_t k = first_[v], e = first_[v + 1]; k < e; ++k) sum += received[from_[k]];
    }
    old_[v] = value_[v];
    value_[v] = updated(damping, sum);
  }
}

void pagerank::barrier_receive_range(uint64_t epoch, size_t first, size_t last,
                                     const mp::superstep_messages<float>& messages) {
  if (epoch > 0) {
    if (params_.weighted) update_range<true>(first, last, messages.received);
    else update_range<false>(first, last, messages.received);
  }
  float* const sent = messages.sent;
  if (params_.weighted) std::copy(value_.get() + first, value_.get() + last, sent + first);
  else
    for (size_t v = first; v != last; ++v) sent[v] = value_[v] / degree_[v];
}

void pagerank::run(memdb::graph_data_interface2* graph, float damping, uint32_t max_iter, float tolerance,
                   float init_value, const std::string& edge_type, const std::string& weight_property,
                   bool bidirection) {
  // NaN fails both comparisons.
  if (!(damping >= 0.0f && damping <= 1.0f))
    throw vorn_exception(S_INVALID_PARAMETER, "Damping factor should be a number in [0, 1]!");
  params_ = pagerank_params{damping, bidirection, !edge_type.empty()};
  graph_ = graph;
  const graph_access g(graph);
  mp::coordinator<float, float> coord(g, *this, edge_type, weight_property);
  coord.load_all_vertices(init_value, bidirection);
  mp::run_engine(coord, init_value, mp::bsp_node<float, float>{&coord, max_iter, tolerance, 0});
}

void pagerank::compute(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& scores, float damping,
                       uint32_t max_iter, float tolerance, float init_value, const std::string& edge_type,
                       const std::string& weight_property, bool bidirection) {
  run(graph, damping, max_iter, tolerance, init_value, edge_type, weight_property, bidirection);
  scores.resize(n_);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n_, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) scores[i] = node_score<float>{static_cast<uint32_t>(i), value_[i]};
  });
}

void pagerank::compute_top_k(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& scores,
                             float damping, uint32_t max_iter, float tolerance, float init_value,
                             const std::string& edge_type, const std::string& weight_property, bool bidirection,
                             uint32_t k) {
  run(graph, damping, max_iter, tolerance, init_value, edge_type, weight_property, bidirection);
  scores = top_scores(std::vector<float>(value_.get(), value_.get() + n_), k);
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
