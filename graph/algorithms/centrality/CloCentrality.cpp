#include "graph/algorithms/centrality/CloCentrality.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/db_time.h"
#include "common/kernel/src/memory_tracker.h"

namespace vorn::graph::algorithms::centrality {

namespace {

constexpr const char* kCloCentralityLog = "graph/algorithms/centrality/CloCentrality";

// One tile's working state, sized for the widest tile of a batch.
struct tile_arrays {
  uint32_t words = 0;
  std::vector<uint64_t> frontier, next, seen;
  std::vector<uint8_t> frontier_any, next_any;

  void size(uint32_t n, uint32_t w) {
    words = w;
    frontier.assign(size_t{n} * w, 0);
    next.assign(size_t{n} * w, 0);
    seen.assign(size_t{n} * w, 0);
    frontier_any.assign(n, 0);
    next_any.assign(n, 0);
  }
};

// A worker's counts of newly reached nodes per source of the tile, and which sources found any.
struct level_counts {
  std::vector<uint32_t> found;
  uint64_t active[kTileWords] = {};
};

// The search of sources first .. first + count - 1 (count <= 64 * kTileWords): reach and distance
// sums per source.
void search_tile(const adj_rows& rows, uint32_t n, uint32_t first, uint32_t count, uint32_t depth_limit,
                 tile_arrays& a, tbb::enumerable_thread_specific<level_counts>& locals, uint64_t* reach,
                 uint64_t* distance_sum) {
  const uint32_t T = (count + 63) / 64;
  const uint32_t stride = a.words;
  // Only the first T words of each row are used; clear them (and the flags) for this tile.
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t v = r.begin(); v != r.end(); ++v) {
      std::memset(&a.frontier[size_t{v} * stride], 0, T * sizeof(uint64_t));
      std::memset(&a.seen[size_t{v} * stride], 0, T * sizeof(uint64_t));
      a.frontier_any[v] = 0;
    }
  });
  uint64_t active[kTileWords] = {};
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t v = first + j;
    const uint64_t bit = uint64_t{1} << (j % 64);
    a.frontier[size_t{v} * stride + j / 64] |= bit;
    a.seen[size_t{v} * stride + j / 64] |= bit;
    a.frontier_any[v] = 1;
    active[j / 64] |= bit;
  }
  for (auto& l : locals) {
    l.found.assign(size_t{T} * 64, 0);
    std::fill(std::begin(l.active), std::end(l.active), 0);
  }
  for (uint32_t level = 1; level <= depth_limit; ++level) {
    bool any = false;
    for (uint32_t t = 0; t < T; ++t) any = any || active[t] != 0;
    if (!any) break;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 256), [&](const tbb::blocked_range<uint32_t>& r) {
      level_counts& l = locals.local();
      if (l.found.size() != size_t{T} * 64) l.found.assign(size_t{T} * 64, 0);
      uint64_t acc[kTileWords];
      for (uint32_t v = r.begin(); v != r.end(); ++v) {
        const uint64_t* seen = &a.seen[size_t{v} * stride];
        bool open = false;
        for (uint32_t t = 0; t < T; ++t) open = open || (active[t] & ~seen[t]) != 0;
        a.next_any[v] = 0;
        if (!open) continue;
        for (uint32_t t = 0; t < T; ++t) acc[t] = 0;
        for (const uint32_t e : rows[v]) {
          const uint32_t u = e & kIdMask;
          if (u >= n || !a.frontier_any[u]) continue;
          const uint64_t* f = &a.frontier[size_t{u} * stride];
          for (uint32_t t = 0; t < T; ++t) acc[t] |= f[t];
        }
        uint64_t* next = &a.next[size_t{v} * stride];
        uint64_t* seen_w = &a.seen[size_t{v} * stride];
        bool got = false;
        for (uint32_t t = 0; t < T; ++t) {
          uint64_t fresh = acc[t] & ~seen_w[t];
          next[t] = fresh;
          if (!fresh) continue;
          got = true;
          seen_w[t] |= fresh;
          l.active[t] |= fresh;
          uint32_t* found = &l.found[size_t{t} * 64];
          while (fresh) {
            ++found[std::countr_zero(fresh)];
            fresh &= fresh - 1;
          }
        }
        a.next_any[v] = got;
      }
    });
    for (uint32_t t = 0; t < T; ++t) active[t] = 0;
    for (auto& l : locals) {
      if (l.found.size() != size_t{T} * 64) continue;
      for (uint32_t j = 0; j < count; ++j) {
        if (!l.found[j]) continue;
        reach[j] += l.found[j];
        distance_sum[j] += uint64_t{l.found[j]} * level;
        l.found[j] = 0;
      }
      for (uint32_t t = 0; t < T; ++t) {
        active[t] |= l.active[t];
        l.active[t] = 0;
      }
    }
    a.frontier.swap(a.next);
    a.frontier_any.swap(a.next_any);
  }
}

}  // namespace

closeness_plan closeness_batch_formula(uint32_t n) {
  const uint64_t q = n / 64;
  uint64_t d;
  if (n >= 100000001u) {
    d = q;
  } else {
    const uint32_t three_n = 3u * n;  // a 32-bit product, as the formula has it
    const double t = static_cast<double>(three_n) * 0x1p-30;
    d = static_cast<uint64_t>(static_cast<double>(q) * t);
  }
  return {d + 1, static_cast<uint32_t>(n / (d + 1))};
}

closeness_plan closeness_batches(uint32_t n, uint64_t byte_budget) {
  uint64_t size = closeness_batch_formula(n).size;
  // Three matrices of n rows of (size / 64 + 1) words each.
  const uint64_t row_words = byte_budget / (uint64_t{24} * n);
  if ((size / 64 + 1) > row_words) size = row_words == 0 ? 63 : row_words * 64 - 1;
  size = std::clamp<uint64_t>(size, 1, n);
  return {(n + size - 1) / size, static_cast<uint32_t>(size)};
}

uint64_t closeness_byte_budget() {
  const int64_t mb = mem_tracker::algorithm_limit();
  return mb > 0 ? static_cast<uint64_t>(mb) * 1000000ull : (uint64_t{1} << 30);
}

float closeness_score(uint64_t reach, uint64_t distance_sum, uint32_t n, bool normalised) {
  if (normalised) {
    if (distance_sum == 0) return 0.0f;
    const uint64_t top = reach * reach;
    const uint64_t bottom = distance_sum * static_cast<uint64_t>(static_cast<uint32_t>(n - 1));
    return static_cast<float>(top) / static_cast<float>(bottom);
  }
  if (reach == 0) return 0.0f;
  if (reach == 1) return 1.0f;
  return static_cast<float>(reach) / static_cast<float>(distance_sum);
}

std::vector<float> closeness(const adj_rows& rows, uint32_t n, bool normalised, uint32_t depth_limit,
                             uint64_t byte_budget, const timeout_probe& timed_out) {
  std::vector<float> scores(n, 0.0f);
  if (n == 0) return scores;
  if (depth_limit == 0xFFFFFFFFu) depth_limit = n - 1;
  const closeness_plan plan = closeness_batches(n, byte_budget);
  VORN_LOG(0, 0, kCloCentralityLog) << "batch number : " << plan.batches;
  VORN_LOG(0, 0, kCloCentralityLog) << "batch size : " << plan.size;
  tile_arrays arrays;
  tbb::enumerable_thread_specific<level_counts> locals;
  std::vector<uint64_t> reach, distance_sum;
  for (uint32_t first = 0; first < n;) {
    if (timed_out && timed_out()) throw vorn_exception(S_SERVER_TIMEOUT);
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(plan.size, n - first));
    const uint32_t words = std::min<uint32_t>(kTileWords, (count + 63) / 64);
    if (arrays.words != words) arrays.size(n, words);
    reach.assign(count, 0);
    distance_sum.assign(count, 0);
    for (uint32_t t = 0; t < count; t += 64 * kTileWords) {
      const uint32_t c = std::min<uint32_t>(64 * kTileWords, count - t);
      search_tile(rows, n, first + t, c, depth_limit, arrays, locals, &reach[t], &distance_sum[t]);
    }
    for (uint32_t j = 0; j < count; ++j) scores[first + j] = closeness_score(reach[j], distance_sum[j], n, normalised);
    first += count;
  }
  return scores;
}

std::vector<float> closeness_serial(const adj_rows& rows, uint32_t n, bool normalised, uint32_t depth_limit) {
  std::vector<float> scores(n, 0.0f);
  if (n == 0) return scores;
  if (depth_limit == 0xFFFFFFFFu) depth_limit = n - 1;
  std::vector<int64_t> dist(n, -1);
  std::vector<uint32_t> queue;
  for (uint32_t s = 0; s < n; ++s) {
    uint64_t reach = 0, sum = 0;
    dist[s] = 0;
    queue.assign(1, s);
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t v = queue[head];
      if (static_cast<uint64_t>(dist[v]) >= depth_limit) continue;
      for (const uint32_t e : rows[v]) {
        const uint32_t w = e & kIdMask;
        if (w >= n || dist[w] >= 0) continue;
        dist[w] = dist[v] + 1;
        ++reach;
        sum += static_cast<uint64_t>(dist[w]);
        queue.push_back(w);
      }
    }
    for (const uint32_t v : queue) dist[v] = -1;
    scores[s] = closeness_score(reach, sum, n, normalised);
  }
  return scores;
}

void CloCentrality::compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& out,
                               bool normalised, uint32_t depth_limit, int) {
  const tbb::tick_count start = db_time::thread_start;
  compute_v2(graph, out, normalised, depth_limit, closeness_byte_budget(),
             [start] { return db_time::is_thread_timeout(start); });
}

void CloCentrality::compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<float>>& out,
                               bool normalised, uint32_t depth_limit, uint64_t byte_budget,
                               const timeout_probe& timed_out) {
  const graph_access g(graph);
  const uint32_t n = static_cast<uint32_t>(g.node_id_size());
  const adj_rows& rows = g.adjacency_rows();
  const std::vector<float> scores = closeness(rows, n, normalised, depth_limit, byte_budget, timed_out);
  out.resize(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = node_score<float>{i, scores[i]};
}

}  // namespace vorn::graph::algorithms::centrality
