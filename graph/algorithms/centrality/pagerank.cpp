#include "graph/algorithms/centrality/pagerank.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/huge_pages.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/kernels/topology_cache.h"
#include "graph/algorithms/message_passing/bsp_node.h"
#include "graph/algorithms/message_passing/coordinator.h"
#include "graph/algorithms/message_passing/run_engine.h"

namespace vorn::graph::algorithms::centrality {

namespace mp = message_passing;
namespace kn = memdb::v2::kernels;

namespace {

// The update: d * sum in float, 1 - d and the addition in double, rounded to float.
inline float updated(float damping, float sum) {
  return static_cast<float>((1.0 - static_cast<double>(damping)) + static_cast<double>(damping * sum));
}

std::atomic<uint64_t> packings{0};

// The senders of every row of an adjacency table for one direction flag: node v's at from()[first()[v]
// .. first()[v + 1]) (the entries it receives from, in row order, itself left out) and its degree
// at degree()[v]. Two blocks: the per-id arrays and the senders. Counted by the allocation tracker
// when it granted them (then the packing may be kept with the graph), else plain memory of the run.
class packed_senders final : public kn::topology_result {
 public:
  packed_senders(const packed_senders&) = delete;
  packed_senders& operator=(const packed_senders&) = delete;
  ~packed_senders() override {
    release(head_);
    release(from_);
  }

  // Throws std::bad_alloc when even plain memory runs out.
  static std::shared_ptr<const packed_senders> pack(const adj_rows& rows, bool all) {
    packings.fetch_add(1, std::memory_order_relaxed);
    const size_t n = rows.size();
    std::shared_ptr<packed_senders> p(new packed_senders(n));
    p->head_ = p->take((n + 1) * sizeof(uint64_t) + n * sizeof(float));
    uint64_t* first = p->head_first();
    float* degree = p->head_degree();
    // The in-entries lead a row; a run receives along them alone unless the flag is set.
    const auto receives = [&](const std::vector<uint32_t>& row) { return all ? row.size() : first_out_entry(row); };
    const auto each_sender = [&](size_t v, size_t count, auto&& fn) {
      const uint32_t* entry = rows[v].data();
      for (size_t k = 0; k < count; ++k) {
        const uint32_t u = entry[k] & kIdMask;
        if (u != v) fn(u);
      }
    };
    first[0] = 0;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 2048), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t v = r.begin(); v != r.end(); ++v) {
        const std::vector<uint32_t>& row = rows[v];
        const size_t in = receives(row);
        uint64_t c = 0;
        each_sender(v, in, [&](uint32_t) { ++c; });
        first[v + 1] = c;
        degree[v] = static_cast<float>(static_cast<uint32_t>(all ? row.size() : row.size() - in));
      }
    });
    for (size_t v = 0; v < n; ++v) first[v + 1] += first[v];
    p->from_ = p->take(std::max<uint64_t>(first[n], 1) * sizeof(uint32_t));
    mem::advise_huge_pages(p->from_.block, p->from_.bytes);
    auto* from = static_cast<uint32_t*>(p->from_.block);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 2048), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t v = r.begin(); v != r.end(); ++v) {
        uint32_t* at = from + first[v];
        each_sender(v, receives(rows[v]), [&](uint32_t u) { *at++ = u; });
      }
    });
    return p;
  }

  size_t ids() const noexcept { return n_; }
  // Whether the tracker counts both blocks (only such a packing is kept with the graph).
  bool tracked() const noexcept { return head_.tracked && from_.tracked; }
  const uint64_t* first() const noexcept { return static_cast<const uint64_t*>(head_.block); }
  const float* degree() const noexcept { return reinterpret_cast<const float*>(first() + n_ + 1); }
  const uint32_t* from() const noexcept { return static_cast<const uint32_t*>(from_.block); }

 private:
  struct block {
    void* block = nullptr;
    size_t bytes = 0;
    bool tracked = false;
  };

  explicit packed_senders(size_t n) : n_(n) {}

  static block take(size_t bytes) {
    if (void* p = __wrap_malloc_counter(bytes, nullptr)) return {p, bytes, true};
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return {p, bytes, false};
  }
  static void release(const block& b) noexcept {
    if (b.tracked) __wrap_free_counter(b.block, nullptr);
    else std::free(b.block);
  }
  uint64_t* head_first() noexcept { return static_cast<uint64_t*>(head_.block); }
  float* head_degree() noexcept { return reinterpret_cast<float*>(head_first() + n_ + 1); }

  size_t n_;
  block head_, from_;
};

// The packing of `rows` (graph's adjacency table) for the flag: the graph's kept one when the
// table has not changed since it was made, else packed and, when tracked, kept.
std::shared_ptr<const packed_senders> senders_of(memdb::graph_data_interface2* graph, const adj_rows& rows, bool all) {
  const kn::topology_kind kind = all ? kn::topology_kind::senders_all : kn::topology_kind::senders_in;
  kn::topology_stamp stamp;
  const bool keeps = graph && kn::topology_stamp_of(*graph, stamp);
  if (keeps) {
    auto found = std::dynamic_pointer_cast<const packed_senders>(kn::kept_topology(*graph, kind, stamp));
    if (found && found->ids() == rows.size()) return found;
  }
  auto packed = packed_senders::pack(rows, all);
  if (keeps && packed->tracked()) kn::keep_topology(*graph, kind, stamp, packed);
  return packed;
}

}  // namespace

uint64_t sender_packings() noexcept { return packings.load(std::memory_order_relaxed); }

void pagerank::load(const mp::pull_layout& layout, float init_value) {
  layout_ = layout;
  const adj_rows& rows = *layout.rows;
  n_ = rows.size();
  value_.reset(new float[n_]);
  old_.reset(new float[n_]);
  const bool weighted = params_.weighted;
  receive_.reset(weighted ? new uint32_t[n_] : nullptr);
  if (!weighted) {
    auto packed = senders_of(graph_, rows, layout.receive_all);
    first_ = packed->first();
    from_ = packed->from();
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
