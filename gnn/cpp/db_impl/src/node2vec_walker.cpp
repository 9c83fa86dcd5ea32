#include "gnn/cpp/db_impl/src/node2vec_walker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "bedrock/records/ids.h"
#include "common/kernel/src/memory_tracker.h"
#include "gnn/cpp/db_impl/src/neighbor_sampler.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::gnn::db_impl {

using vorn::graph::NODE_ID_FLAG;
using vorn::graph::memdb::v2::kernels::adjacency_view;
using vorn::graph::memdb::v2::kernels::side_out;

namespace {

// Uniform in [0, 1) from two engine steps (the standard library's canonical draw for 53 bits over
// this engine, written out so that it cannot change with the library).
double unit_real(walk_engine& e) {
  const double x1 = static_cast<double>(e() - 1);
  const double x2 = static_cast<double>(e() - 1);
  return (x1 + x2 * 2147483646.0) / 4.6116860098374533e18;
}

bool usable(double x) { return x > 0.0 && std::isfinite(x) && std::isfinite(1.0 / x); }

[[noreturn]] void beyond_out_list(uint32_t k, uint32_t n) {
  throw std::out_of_range("node2vec: prob_list drew out-record position " + std::to_string(k) +
                          " of a node with " + std::to_string(n) +
                          " out-records (prob_list weights the positions of every out-list: a weight "
                          "beyond a node's out-degree can be drawn there)");
}

// A weight list gives each out-record position a share: every weight finite and not negative, and
// one of them positive (all zero would draw position 0 every time).
void check_weights(const std::vector<float>& weights) {
  if (weights.empty()) return;
  bool positive = false;
  for (size_t i = 0; i < weights.size(); ++i) {
    const float w = weights[i];
    if (!std::isfinite(w) || w < 0.0f)
      throw std::invalid_argument(vorn::graph::string_util::str_format(
          "node2vec: prob_list[%zu] is %g: weights must be finite and not negative", i, static_cast<double>(w)));
    positive = positive || w > 0.0f;
  }
  if (!positive) throw std::invalid_argument("node2vec: prob_list has no positive weight");
}

}  // namespace

DezeZazNode2vec::DezeZazNode2vec(const std::shared_ptr<vorn::graph::memdb::graph_data_interface2>& graph,
                                 const std::vector<uint32_t>& start_nodes, const std::vector<float>& weights, double p,
                                 double q, int32_t walk_length, std::optional<uint32_t> seed)
    : graph_(graph),
      starts_(start_nodes),
      p_(p),
      q_(q),
      walk_length_(walk_length),
      seed_(seed ? *seed : next_base_seed()) {
  if (!usable(p) || !usable(q)) throw std::invalid_argument("node2vec: p and q must be positive and finite");
  if (walk_length < 0) throw std::invalid_argument("node2vec: the walk length must not be negative");
  check_weights(weights);
  if (static_cast<uint64_t>(starts_.size()) * (static_cast<uint64_t>(walk_length) + 1) >= (uint64_t{1} << 32))
    throw std::invalid_argument("node2vec: starts x (walk length + 1) must stay below 2^32");
  max_ = std::max(1.0 / q, std::max(1.0, 1.0 / p));
  ret_ = (1.0 / p) / max_;
  nbr_ = 1.0 / max_;
  out_ = (1.0 / q) / max_;
  unbiased_ = ret_ == 1.0 && nbr_ == 1.0 && out_ == 1.0;
  if (!(ret_ > 0.0) || !(out_ > 0.0) || !(nbr_ > 0.0))
    throw std::invalid_argument("node2vec: p and q are too far apart for any step to be accepted");
  if (!graph_) throw vorn::graph::vorn_exception(vorn::graph::S_DATABASE_NOT_LOADED);
  view_ = vorn::graph::memdb::v2::adjacency_view_of(*graph_);
  adj_ = graph_->get_adj_table();
  if (!adj_ && walk_length >= 2)
    throw vorn::graph::vorn_exception(vorn::graph::S_MEMORY_DATA_NOT_LOADED,
                                      "node2vec: the graph's adjacency table is not loaded");
  for (uint32_t s : starts_)
    if (s >= view_->node_count())
      throw std::out_of_range("seed node id " + std::to_string(s) + " is beyond the node table (" +
                              std::to_string(view_->node_count()) + " ids)");
  if (!weights.empty()) chooser_.emplace(weights, seed_);
}

DezeZazNode2vec::~DezeZazNode2vec() = default;

bool DezeZazNode2vec::has_edge_between(uint32_t a, uint32_t b) const {
  if (!adj_)
    throw vorn::graph::vorn_exception(vorn::graph::S_MEMORY_DATA_NOT_LOADED,
                                      "node2vec: the graph's adjacency table is not loaded");
  const std::vector<uint32_t>& ra = adj_->at(a);
  const std::vector<uint32_t>& rb = adj_->at(b);
  if (ra.size() > rb.size()) return std::binary_search(rb.begin(), rb.end(), a);
  return std::binary_search(ra.begin(), ra.end(), b | NODE_ID_FLAG);
}

double DezeZazNode2vec::threshold_of(uint32_t x, uint32_t prev) const {
  if (x == prev) return ret_;
  return has_edge_between(x, prev) ? nbr_ : out_;
}

uint32_t DezeZazNode2vec::draw_index(walk_engine& engine, uint32_t n) const {
  if (!chooser_) return uniform_draw(engine, n - 1);
  const int32_t k = chooser_->draw(engine);
  if (k < 0 || static_cast<uint32_t>(k) >= n) beyond_out_list(static_cast<uint32_t>(k), n);
  return static_cast<uint32_t>(k);
}

uint32_t DezeZazNode2vec::step(walk_engine& engine, uint32_t cur, uint32_t prev, uint32_t step_no) const {
  const adjacency_view& v = *view_;
  const uint64_t first = v.begin(side_out, cur);
  const uint32_t n = static_cast<uint32_t>(v.degree(side_out, cur));
  const uint32_t* others = v.others(side_out);
  if (step_no == 0 || unbiased_) return others[first + draw_index(engine, n)];
  const uint64_t trials = 64 + 4 * uint64_t{n};
  for (uint64_t t = 0; t < trials; ++t) {
    const uint32_t x = others[first + draw_index(engine, n)];
    if (threshold_of(x, prev) > unit_real(engine)) return x;
  }
  return exact_step(engine, first, n, prev);
}

// The distribution the trials converge to: record k with probability base(k) x threshold(k), where
// base is the draw's own probability; weighted positions beyond the out-list keep their share and
// fail the call as their draw would have.
uint32_t DezeZazNode2vec::exact_step(walk_engine& engine, uint64_t first, uint32_t n, uint32_t prev) const {
  const uint32_t* others = view_->others(side_out);
  const std::vector<double>* cum = chooser_ ? &chooser_->cumulative() : nullptr;
  const auto base = [&](size_t k) -> double {
    if (!cum) return 1.0;
    const double b = (*cum)[k] - (k ? (*cum)[k - 1] : 0.0);
    return b > 0.0 ? b : 0.0;  // NaN (all weights 0) and negative steps carry nothing
  };
  const size_t reach = cum ? cum->size() : n;
  double good = 0.0, beyond = 0.0;
  for (size_t k = 0; k < reach; ++k) {
    if (k < n) good += base(k) * threshold_of(others[first + k], prev);
    else beyond += base(k);
  }
  if (!(good + beyond > 0.0)) {
    // Every draw gives one fixed position (weights all 0): the trials accept it sooner or later.
    const uint32_t k = static_cast<uint32_t>(chooser_->draw(engine));
    if (k >= n) beyond_out_list(k, n);
    return others[first + k];
  }
  double u = unit_real(engine) * (good + beyond);
  for (size_t k = 0; k < std::min<size_t>(reach, n); ++k) {
    const uint32_t x = others[first + k];
    const double w = base(k) * threshold_of(x, prev);
    if (u < w) return x;
    u -= w;
  }
  if (beyond > 0.0) beyond_out_list(n, n);
  // Rounding left u just past the last share: the last record with a share takes it.
  for (size_t k = std::min<size_t>(reach, n); k-- > 0;)
    if (base(k) > 0.0) return others[first + k];
  return others[first];
}

// Unbiased walks, a batch of them step by step: each step of a walk is a draw and two dependent
// loads (its row's offset, then the drawn entry), so the batch draws every walk's entry first and
// then reads them, each load fetched while the others are drawn or read. Every walk keeps its own
// engine and draws in its own order: the rows are those walk_range's one-walk-at-a-time loop gives.
void DezeZazNode2vec::walk_unbiased(std::vector<uint32_t>& walks, uint32_t first, uint32_t last) const {
  constexpr uint32_t kBatch = 32;
  const adjacency_view& v = *view_;
  const uint32_t width = static_cast<uint32_t>(walk_length_) + 1;
  const uint32_t* others = v.others(side_out);
  const uint64_t* offsets = v.offsets(side_out);
  std::vector<walk_engine> engines;
  engines.reserve(kBatch);
  uint32_t cur[kBatch];
  uint64_t at[kBatch];
  bool live[kBatch];
  for (uint32_t b = first; b < last; b += kBatch) {
    const uint32_t m = std::min(kBatch, last - b);
    engines.clear();
    for (uint32_t k = 0; k < m; ++k) {
      engines.emplace_back(engine_state(seed_, b + k));
      cur[k] = starts_[b + k];
      walks[static_cast<size_t>(b + k) * width] = cur[k];
      live[k] = true;
    }
    for (uint32_t j = 0; j < static_cast<uint32_t>(walk_length_); ++j) {
      bool any = false;
      for (uint32_t k = 0; k < m; ++k) {
        if (!live[k]) continue;
        if (cur[k] >= v.node_count())
          throw std::out_of_range("node2vec: node " + std::to_string(cur[k]) + " is beyond the graph's node ids");
        const uint32_t n = static_cast<uint32_t>(v.degree(side_out, cur[k]));
        if (n == 0) {
          uint32_t* row = walks.data() + static_cast<size_t>(b + k) * width;
          std::fill(row + j + 1, row + width, kNoStep);
          live[k] = false;
          continue;
        }
        at[k] = v.begin(side_out, cur[k]) + draw_index(engines[k], n);
        __builtin_prefetch(others + at[k]);
        any = true;
      }
      if (!any) break;
      for (uint32_t k = 0; k < m; ++k) {
        if (!live[k]) continue;
        cur[k] = others[at[k]];
        walks[static_cast<size_t>(b + k) * width + j + 1] = cur[k];
        if (cur[k] < v.node_count()) __builtin_prefetch(offsets + cur[k]);
      }
    }
  }
}

void DezeZazNode2vec::walk_range(std::vector<uint32_t>& walks, uint32_t first, uint32_t last) const {
  if (unbiased_) {
    walk_unbiased(walks, first, last);
    return;
  }
  const adjacency_view& v = *view_;
  const uint32_t width = static_cast<uint32_t>(walk_length_) + 1;
  for (uint32_t i = first; i < last; ++i) {
    uint32_t* row = walks.data() + static_cast<size_t>(i) * width;
    walk_engine engine(engine_state(seed_, i));
    uint32_t cur = starts_[i];
    row[0] = cur;
    uint32_t j = 0;
    for (; j < static_cast<uint32_t>(walk_length_); ++j) {
      if (cur >= v.node_count())
        throw std::out_of_range("node2vec: node " + std::to_string(cur) + " is beyond the graph's node ids");
      if (v.degree(side_out, cur) == 0) break;
      const uint32_t prev = j == 0 ? cur : row[j - 1];
      cur = step(engine, cur, prev, j);
      row[j + 1] = cur;
    }
    std::fill(row + j + 1, row + width, kNoStep);
  }
}

void DezeZazNode2vec::node2vecRandomWalk(std::vector<uint32_t>& walks) const {
  const uint32_t n = static_cast<uint32_t>(starts_.size());
  const uint64_t steps = uint64_t{n} * (static_cast<uint64_t>(walk_length_) + 1);
  vorn::graph::memory_charge charge;
  hold_output(charge, steps, sizeof(uint32_t), "node2vec", "walk steps");
  walks.resize(static_cast<size_t>(steps));
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, unbiased_ ? 64 : 1),
                    [&](const tbb::blocked_range<uint32_t>& r) { walk_range(walks, r.begin(), r.end()); });
}

}  // namespace vorn::gnn::db_impl
