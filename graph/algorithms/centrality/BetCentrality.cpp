#include "graph/algorithms/centrality/BetCentrality.h"

#include <atomic>
#include <cmath>
#include <limits>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/db_time.h"

namespace vorn::graph::algorithms::centrality {

namespace {

constexpr const char* kBetCentralityLog = "graph/algorithms/centrality/BetCentrality";
constexpr int64_t kSaturated = std::numeric_limits<int64_t>::max();

// Whether an entry is followed from its row's node in the search (forward) or back to a
// predecessor (the opposite direction).
inline bool forward(uint32_t e, int direction) {
  return direction == 2 || (direction == 1 ? (e & kOutFlag) != 0 : (e & kOutFlag) == 0);
}
inline bool backward(uint32_t e, int direction) {
  return direction == 2 || (direction == 1 ? (e & kOutFlag) == 0 : (e & kOutFlag) != 0);
}

// Per-node sums of non-negative doubles in 128-bit fixed point (64 integer bits, 64 fraction bits).
// Each added double converts exactly, so the totals do not depend on the order of the additions.
class exact_sums {
 public:
  explicit exact_sums(size_t n) : hi_(n, 0), lo_(n, 0), bad_(n, 0) {}

  void add(size_t i, double x) {
    if (x == 0.0) return;
    if (!(x > 0.0) || !(x < 0x1p64)) {
      std::atomic_ref<uint8_t>(bad_[i]).store(1, std::memory_order_relaxed);
      return;
    }
    const double whole = std::floor(x);
    const uint64_t ip = static_cast<uint64_t>(whole);
    const uint64_t fp = static_cast<uint64_t>(std::ldexp(x - whole, 64));
    const uint64_t old_lo = std::atomic_ref<uint64_t>(lo_[i]).fetch_add(fp, std::memory_order_relaxed);
    const uint64_t carry = old_lo > ~uint64_t{0} - fp ? 1 : 0;
    const uint64_t up = ip + carry;
    if (up == 0) return;
    const uint64_t old_hi = std::atomic_ref<uint64_t>(hi_[i]).fetch_add(up, std::memory_order_relaxed);
    if (old_hi > ~uint64_t{0} - up) std::atomic_ref<uint8_t>(bad_[i]).store(1, std::memory_order_relaxed);
  }

  // The total of node i, halved when asked, truncated (within 1e-9 below an integer counts as it);
  // kSaturated when it does not fit or was not finite.
  int64_t score(size_t i, bool halve) const {
    if (bad_[i]) return kSaturated;
    unsigned __int128 t = (static_cast<unsigned __int128>(hi_[i]) << 64) | lo_[i];
    if (halve) t >>= 1;
    uint64_t whole = static_cast<uint64_t>(t >> 64);
    const uint64_t frac = static_cast<uint64_t>(t);
    constexpr uint64_t kNear = 18446744074ull;  // 1e-9 in 2^-64 units
    if (frac >= ~uint64_t{0} - kNear + 1) ++whole;
    return whole > static_cast<uint64_t>(kSaturated) ? kSaturated : static_cast<int64_t>(whole);
  }
  bool saturated(size_t i) const { return bad_[i] != 0; }

 private:
  std::vector<uint64_t> hi_, lo_;
  std::vector<uint8_t> bad_;
};

// The rows of ids below n packed into one array (row v at entries[first[v] .. first[v + 1])), so
// the one search per source reads two flat arrays instead of chasing a row header per node.
struct packed_rows {
  std::vector<uint64_t> first;
  std::vector<uint32_t> entries;

  packed_rows(const adj_rows& rows, uint32_t n) : first(size_t{n} + 1, 0) {
    for (uint32_t v = 0; v < n; ++v) first[v + 1] = first[v] + rows[v].size();
    entries.resize(first[n]);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t v = r.begin(); v != r.end(); ++v)
        std::copy(rows[v].begin(), rows[v].end(), entries.begin() + static_cast<std::ptrdiff_t>(first[v]));
    });
  }
  const uint32_t* begin(uint32_t v) const noexcept { return entries.data() + first[v]; }
  const uint32_t* end(uint32_t v) const noexcept { return entries.data() + first[v + 1]; }
};

// One worker's arrays, sized n once and reset after each source where the search reached.
struct search_state {
  std::vector<int32_t> dist;
  std::vector<double> sigma, delta, block;
  std::vector<uint32_t> queue, reached, touched;

  void size(uint32_t n) {
    if (dist.size() == n) return;
    dist.assign(n, -1);
    sigma.assign(n, 0.0);
    delta.assign(n, 0.0);
    block.assign(n, 0.0);
    queue.reserve(n);
    reached.reserve(n);
    touched.reserve(n);
  }
};

// Brandes for one source: adds its dependency of every node (but the source) into st.block.
void one_source(const packed_rows& rows, uint32_t n, uint32_t s, int direction, uint32_t depth_limit,
                search_state& st) {
  st.queue.clear();
  st.reached.clear();
  st.dist[s] = 0;
  st.sigma[s] = 1.0;
  st.queue.push_back(s);
  st.reached.push_back(s);
  for (size_t head = 0; head < st.queue.size(); ++head) {
    const uint32_t v = st.queue[head];
    const int32_t dw = st.dist[v] + 1;
    for (const uint32_t *at = rows.begin(v), *end = rows.end(v); at != end; ++at) {
      const uint32_t e = *at;
      if (!forward(e, direction)) continue;
      const uint32_t w = e & kIdMask;
      if (w >= n) continue;
      if (st.dist[w] < 0) {
        st.dist[w] = dw;
        st.reached.push_back(w);
        if (static_cast<uint32_t>(dw) <= depth_limit) st.queue.push_back(w);
      }
      if (st.dist[w] == dw) st.sigma[w] += st.sigma[v];
    }
  }
  for (size_t k = st.queue.size(); k-- > 1;) {
    const uint32_t w = st.queue[k];
    const int32_t dv = st.dist[w] - 1;
    for (const uint32_t *at = rows.begin(w), *end = rows.end(w); at != end; ++at) {
      const uint32_t e = *at;
      if (!backward(e, direction)) continue;
      const uint32_t v = e & kIdMask;
      if (v < n && st.dist[v] == dv) st.delta[v] = (st.sigma[v] / st.sigma[w]) * (st.delta[w] + 1.0) + st.delta[v];
    }
    if (st.delta[w] != 0.0) {
      if (st.block[w] == 0.0) st.touched.push_back(w);
      st.block[w] += st.delta[w];
    }
  }
  for (const uint32_t v : st.reached) {
    st.dist[v] = -1;
    st.sigma[v] = 0.0;
    st.delta[v] = 0.0;
  }
}

bool follows_nothing(int direction) { return direction < 0 || direction > 2; }

}  // namespace

std::vector<int64_t> betweenness(const adj_rows& rows, uint32_t n, int direction, uint32_t depth_limit,
                                 const timeout_probe& timed_out) {
  std::vector<int64_t> scores(n, 0);
  if (n == 0) return scores;
  if (depth_limit == 0xFFFFFFFFu) depth_limit = n - 1;
  exact_sums totals(n);
  const packed_rows packed(rows, n);
  tbb::enumerable_thread_specific<search_state> states;
  const uint32_t blocks = (n + kSourceBlock - 1) / kSourceBlock;
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<uint32_t>(0, blocks, 1),
      [&](const tbb::blocked_range<uint32_t>& r) {
        search_state& st = states.local();
        st.size(n);
        for (uint32_t b = r.begin(); b != r.end(); ++b) {
          const uint32_t last = std::min(n, (b + 1) * kSourceBlock);
          for (uint32_t s = b * kSourceBlock; s < last; ++s) {
            if (timed_out && timed_out()) throw vorn_exception(S_SERVER_TIMEOUT);
            if (!follows_nothing(direction) && depth_limit > 0) one_source(packed, n, s, direction, depth_limit, st);
          }
          for (const uint32_t v : st.touched) {
            totals.add(v, st.block[v]);
            st.block[v] = 0.0;
          }
          st.touched.clear();
        }
      },
      tbb::auto_partitioner(), context);
  size_t saturated = 0;
  for (uint32_t i = 0; i < n; ++i) {
    scores[i] = totals.score(i, direction == 2);
    saturated += totals.saturated(i) || scores[i] == kSaturated;
  }
  if (saturated)
    VORN_LOG(1, 2, kBetCentralityLog) << "betweenness of " << saturated
                                      << " node(s) is beyond the 64-bit score, reported as " << kSaturated;
  return scores;
}

std::vector<int64_t> betweenness_serial(const adj_rows& rows, uint32_t n, int direction, uint32_t depth_limit) {
  std::vector<int64_t> scores(n, 0);
  if (n == 0 || follows_nothing(direction)) return scores;
  if (depth_limit == 0xFFFFFFFFu) depth_limit = n - 1;
  std::vector<double> total(n, 0.0), sigma(n), delta(n);
  std::vector<int64_t> dist(n);
  std::vector<std::vector<uint32_t>> preds(n);
  std::vector<uint32_t> queue, stack;
  for (uint32_t s = 0; s < n; ++s) {
    std::fill(dist.begin(), dist.end(), -1);
    std::fill(sigma.begin(), sigma.end(), 0.0);
    std::fill(delta.begin(), delta.end(), 0.0);
    for (auto& p : preds) p.clear();
    dist[s] = 0;
    sigma[s] = 1.0;
    queue.assign(1, s);
    stack.clear();
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t v = queue[head];
      stack.push_back(v);
      for (const uint32_t e : rows[v]) {
        if (!forward(e, direction)) continue;
        const uint32_t w = e & kIdMask;
        if (w >= n) continue;
        if (dist[w] < 0) {
          dist[w] = dist[v] + 1;
          if (static_cast<uint64_t>(dist[w]) <= depth_limit) queue.push_back(w);
        }
        if (dist[w] == dist[v] + 1) {
          sigma[w] += sigma[v];
          preds[w].push_back(v);
        }
      }
    }
    while (!stack.empty()) {
      const uint32_t w = stack.back();
      stack.pop_back();
      for (const uint32_t v : preds[w]) delta[v] = (sigma[v] / sigma[w]) * (delta[w] + 1.0) + delta[v];
      if (w != s) total[w] += delta[w];
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const double t = direction == 2 ? total[i] / 2 : total[i];
    if (!std::isfinite(t) || t >= 0x1p63) {
      scores[i] = kSaturated;
      continue;
    }
    double whole = std::floor(t);
    if (t - whole >= 1.0 - 1e-9) whole += 1.0;
    scores[i] = static_cast<int64_t>(whole);
  }
  return scores;
}

void BetCentrality::compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<int64_t>>& out,
                               SearchDirectionType direction, uint32_t depth_limit) {
  const tbb::tick_count start = db_time::thread_start;
  compute_v2(graph, out, direction, depth_limit, [start] { return db_time::is_thread_timeout(start); });
}

void BetCentrality::compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<int64_t>>& out,
                               SearchDirectionType direction, uint32_t depth_limit, const timeout_probe& timed_out) {
  const graph_access g(graph);
  const uint32_t n = static_cast<uint32_t>(g.node_id_size());
  const adj_rows& rows = g.adjacency_rows();
  VORN_LOG(0, 2, kBetCentralityLog) << "start_query_betcentrality";
  const std::vector<int64_t> scores = betweenness(rows, n, static_cast<int>(direction), depth_limit, timed_out);
  out.resize(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = node_score<int64_t>{i, scores[i]};
}

}  // namespace vorn::graph::algorithms::centrality
