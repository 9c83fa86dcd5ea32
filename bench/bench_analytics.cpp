// The whole-graph analytics through the algorithm interface, each against GAP-style baselines over a
// std::vector CSR of the same edges, measured in the same run.
//
// Graph: an undirected Kronecker graph (bench_util.h: GAP's parameters, fixed seed), each edge
// stored once as drawn (start -> end), no self-loops or duplicates, written straight into a graph's
// record tables; the plain adjacency table is rebuilt from them before the clock starts. Sizes:
// email-Enron's (36,692 nodes, 183,831 edges) by default; kron-20 (2^20 nodes, 16 * 2^20 edges
// drawn, about 31M adjacency entries) with --full or VORN_BENCH_FULL=1, where betweenness and
// closeness over all sources are left out.
//
// Each facade call is timed whole (vertex loading and output included), on 1, 2 and all workers
// where the rows say so:
//   pagerank      20 updates, tolerance 0, bidirection true  vs a pull PageRank with the same
//                 formula (serial and oneTBB); beside the whole call, its set-up alone (max_iter
//                 0: loading, the first sends, the output), with the graph's kept packing of the
//                 senders and with the packing dropped before each call, and so the time per
//                 update against the baseline's;
//   wcc           vs Afforest (oneTBB) and a serial BFS labelling;
//   scc           vs forward-backward with trimming (oneTBB) and a serial iterative Tarjan over the
//                 out-CSR (the verifier: the component count; the partitions must agree), on a
//                 second graph of the same edges each turned at random (stored as drawn, the
//                 full-size edges run from smaller to larger id and make no directed cycle); with
//                 the graph's kept packing of the out-rows, and (scc_cold) with it dropped first;
//   triangles     first call, vs ordered counting over degree-sorted lists (oneTBB, renumbering
//                 timed), both checked against the serial count before the ratios print;
//   kcore_<k>     k = 2, 16 and the degeneracy vs Batagelj-Zaversnik peeling (serial);
//   lpa_sync, lpa (colour batches), max_iter 10  vs a serial label propagation with the same rules
//                 (synchronous; in place in id order). The graph keeps the colour classes of
//                 the colour-batched run, as it keeps its compact view: the lpa_semi rows time a
//                 graph that has them (one untimed call first); lpa_semi_cold drops them before
//                 each call (outside the clock) and so times the colouring as well;
//   betweenness   (both directions) and closeness over all sources, Enron size only, on 2 and all
//                 workers, vs a oneTBB Brandes and a oneTBB per-source BFS;
//   sssp, total_neighbour  single_source_shortest_path_unweighted and total_neighbour from one
//                 source over the whole reach (both directions), on 2 and on all workers, vs a
//                 direction-optimising BFS (oneTBB) over the CSR; a serial BFS checks all three.
// The summary prints times, ratios to the baselines, and whether the answers agree.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/combinable.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/concurrent_vector.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "graph/algorithms/community/triangle_count.h"
#include "graph/inmem-db/src/v2/graph_algorithm_interface.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace {

namespace vg = vorn::graph;
using vg::memdb::v2::graph_db;
using vorn::bench::iteration_times;
using vorn::bench::median;
using vorn::bench::results;
using vorn::bench::timed;
using csr_offsets = std::vector<uint64_t>;
using csr_adj = std::vector<uint32_t>;

bool g_full = false;

// ---- baselines over a CSR --------------------------------------------------------------------

namespace baseline {

// x_v <- (1 - d) + d * sum of x_u / deg(u) over v's row, from x = 1, `iters` times (the engine's
// formula with bidirection true).
std::vector<float> pagerank(const csr_offsets& off, const csr_adj& adj, float d, int iters, bool parallel) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<float> x(n, 1.0f), contrib(n);
  const auto each = [&](auto&& f) {
    if (parallel) tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 2048), [&](const auto& r) {
        for (uint32_t v = r.begin(); v < r.end(); ++v) f(v);
      });
    else
      for (uint32_t v = 0; v < n; ++v) f(v);
  };
  for (int it = 0; it < iters; ++it) {
    each([&](uint32_t u) { contrib[u] = x[u] / static_cast<float>(off[u + 1] - off[u]); });
    each([&](uint32_t v) {
      float sum = 0;
      for (uint64_t k = off[v]; k < off[v + 1]; ++k) sum += contrib[adj[k]];
      x[v] = static_cast<float>((1.0 - static_cast<double>(d)) + static_cast<double>(d * sum));
    });
  }
  return x;
}

// Afforest (GAP's cc.cc): link every node to its first two neighbours, sample the largest
// intermediate component, link the remaining neighbours of the nodes outside it, compress.
std::vector<uint32_t> afforest(const csr_offsets& off, const csr_adj& adj) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<std::atomic<uint32_t>> comp(n);
  tbb::parallel_for(uint32_t{0}, n, [&](uint32_t i) { comp[i].store(i, std::memory_order_relaxed); });
  const auto link = [&](uint32_t u, uint32_t v) {
    uint32_t p1 = comp[u].load(std::memory_order_relaxed), p2 = comp[v].load(std::memory_order_relaxed);
    while (p1 != p2) {
      const uint32_t high = std::max(p1, p2), low = std::min(p1, p2);
      uint32_t p_high = comp[high].load(std::memory_order_relaxed);
      if (p_high == low) break;
      if (p_high == high && comp[high].compare_exchange_strong(p_high, low)) break;
      p1 = comp[comp[high].load(std::memory_order_relaxed)].load(std::memory_order_relaxed);
      p2 = comp[low].load(std::memory_order_relaxed);
    }
  };
  const auto compress = [&] {
    tbb::parallel_for(uint32_t{0}, n, [&](uint32_t i) {
      while (comp[i].load(std::memory_order_relaxed) != comp[comp[i].load(std::memory_order_relaxed)].load())
        comp[i].store(comp[comp[i].load(std::memory_order_relaxed)].load(), std::memory_order_relaxed);
    });
  };
  for (uint64_t r = 0; r < 2; ++r) {
    tbb::parallel_for(uint32_t{0}, n, [&](uint32_t u) {
      if (off[u] + r < off[u + 1]) link(u, adj[off[u] + r]);
    });
    compress();
  }
  vorn::bench::rng rg{7};
  std::vector<uint32_t> count(n, 0);
  uint32_t big = 0;
  for (int s = 0; s < 1024 && n; ++s) {
    const uint32_t c = comp[rg.next() % n].load();
    if (++count[c] > count[big]) big = c;
  }
  tbb::parallel_for(uint32_t{0}, n, [&](uint32_t u) {
    if (comp[u].load(std::memory_order_relaxed) == big) return;
    for (uint64_t k = off[u] + std::min<uint64_t>(2, off[u + 1] - off[u]); k < off[u + 1]; ++k) link(u, adj[k]);
  });
  compress();
  std::vector<uint32_t> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = comp[i].load();
  return out;
}

// Serial breadth-first labelling: each unlabelled id in ascending order labels its component.
std::vector<uint32_t> bfs_labels(const csr_offsets& off, const csr_adj& adj) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<uint32_t> label(n, UINT32_MAX), queue;
  queue.reserve(n);
  for (uint32_t s = 0; s < n; ++s) {
    if (label[s] != UINT32_MAX) continue;
    label[s] = s;
    queue.assign(1, s);
    for (size_t h = 0; h < queue.size(); ++h)
      for (uint64_t k = off[queue[h]]; k < off[queue[h] + 1]; ++k)
        if (label[adj[k]] == UINT32_MAX) {
          label[adj[k]] = s;
          queue.push_back(adj[k]);
        }
  }
  return label;
}

// Iterative Tarjan over the out-CSR, restricted to the nodes keep(v) accepts; done(w, root) for
// every node as its component leaves the stack. Returns the number of components.
template <class Keep, class Done>
uint32_t tarjan_where(const csr_offsets& off, const csr_adj& adj, Keep&& keep, Done&& done) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<uint32_t> index(n, UINT32_MAX), low(n), stack;
  std::vector<uint64_t> cursor(n);
  std::vector<char> on(n, 0);
  std::vector<uint32_t> work;
  uint32_t counter = 0, comps = 0;
  for (uint32_t r = 0; r < n; ++r) {
    if (index[r] != UINT32_MAX || !keep(r)) continue;
    const auto enter = [&](uint32_t v) {
      index[v] = low[v] = counter++;
      cursor[v] = off[v];
      stack.push_back(v);
      on[v] = 1;
      work.push_back(v);
    };
    enter(r);
    while (!work.empty()) {
      const uint32_t v = work.back();
      if (cursor[v] < off[v + 1]) {
        const uint32_t w = adj[cursor[v]++];
        if (!keep(w)) continue;
        if (index[w] == UINT32_MAX) enter(w);
        else if (on[w]) low[v] = std::min(low[v], index[w]);
        continue;
      }
      work.pop_back();
      if (!work.empty()) low[work.back()] = std::min(low[work.back()], low[v]);
      if (low[v] == index[v]) {
        ++comps;
        uint32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on[w] = 0;
          done(w, v);
        } while (w != v);
      }
    }
  }
  return comps;
}

uint32_t tarjan(const csr_offsets& off, const csr_adj& adj) {
  return tarjan_where(off, adj, [](uint32_t) { return true; }, [](uint32_t, uint32_t) {});
}

// Batagelj-Zaversnik bucket peeling: the core number of every node.
std::vector<uint32_t> core_numbers(const csr_offsets& off, const csr_adj& adj) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<uint32_t> deg(n), bin, pos(n), vert(n);
  uint32_t md = 0;
  for (uint32_t v = 0; v < n; ++v) md = std::max(md, deg[v] = static_cast<uint32_t>(off[v + 1] - off[v]));
  bin.assign(size_t{md} + 1, 0);
  for (uint32_t v = 0; v < n; ++v) ++bin[deg[v]];
  for (uint32_t d = 0, start = 0; d <= md; ++d) {
    const uint32_t c = bin[d];
    bin[d] = start;
    start += c;
  }
  for (uint32_t v = 0; v < n; ++v) vert[pos[v] = bin[deg[v]]++] = v;
  for (uint32_t d = md; d > 0; --d) bin[d] = bin[d - 1];
  if (!bin.empty()) bin[0] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = vert[i];
    for (uint64_t k = off[v]; k < off[v + 1]; ++k) {
      const uint32_t u = adj[k];
      if (deg[u] > deg[v]) {
        const uint32_t du = deg[u], pu = pos[u], pw = bin[du], w = vert[pw];
        if (u != w) {
          pos[u] = pw;
          vert[pu] = w;
          pos[w] = pu;
          vert[pw] = u;
        }
        ++bin[du];
        --deg[u];
      }
    }
  }
  return deg;
}

uint32_t most_frequent(std::vector<uint32_t>& labels, uint32_t current) {
  if (labels.empty()) return current;
  std::sort(labels.begin(), labels.end());
  uint32_t best = labels[0];
  size_t best_count = 0;
  for (size_t i = 0; i < labels.size();) {
    size_t j = i + 1;
    while (j < labels.size() && labels[j] == labels[i]) ++j;
    if (j - i > best_count) {
      best_count = j - i;
      best = labels[i];
    }
    i = j;
  }
  return best;
}

// Serial label propagation: every id starts with its own label; an epoch gives each node the most
// frequent label of its row (smallest on ties), from the previous epoch (synchronous) or as the
// labels stand (in place, in id order); stops when no label or every label changed, or after
// max_iter epochs of updates.
std::vector<uint32_t> lpa(const csr_offsets& off, const csr_adj& adj, uint32_t max_iter, bool in_place) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<uint32_t> value(n), prev(n), labels;
  std::iota(value.begin(), value.end(), 0u);
  for (uint32_t e = 0; e < max_iter; ++e) {
    prev = value;
    const std::vector<uint32_t>& from = in_place ? value : prev;
    size_t changed = 0;
    for (uint32_t v = 0; v < n; ++v) {
      labels.clear();
      for (uint64_t k = off[v]; k < off[v + 1]; ++k) labels.push_back(from[adj[k]]);
      value[v] = most_frequent(labels, value[v]);
      changed += value[v] != prev[v];
    }
    if (changed == 0 || changed == n) break;
  }
  return value;
}

// Brandes over all sources in parallel (per-worker arrays); scores of the undirected graph, halved.
std::vector<double> brandes(const csr_offsets& off, const csr_adj& adj) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  struct arrays {
    std::vector<int32_t> dist;
    std::vector<double> sigma, delta, score;
    std::vector<uint32_t> order;
  };
  tbb::enumerable_thread_specific<arrays> local([n] {
    arrays a;
    a.dist.assign(n, -1);
    a.sigma.assign(n, 0);
    a.delta.assign(n, 0);
    a.score.assign(n, 0);
    a.order.reserve(n);
    return a;
  });
  tbb::parallel_for(uint32_t{0}, n, [&](uint32_t s) {
    arrays& a = local.local();
    a.order.assign(1, s);
    a.dist[s] = 0;
    a.sigma[s] = 1;
    for (size_t h = 0; h < a.order.size(); ++h) {
      const uint32_t v = a.order[h];
      for (uint64_t k = off[v]; k < off[v + 1]; ++k) {
        const uint32_t w = adj[k];
        if (a.dist[w] < 0) {
          a.dist[w] = a.dist[v] + 1;
          a.order.push_back(w);
        }
        if (a.dist[w] == a.dist[v] + 1) a.sigma[w] += a.sigma[v];
      }
    }
    for (size_t h = a.order.size(); h-- > 0;) {
      const uint32_t w = a.order[h];
      for (uint64_t k = off[w]; k < off[w + 1]; ++k) {
        const uint32_t v = adj[k];
        if (a.dist[v] == a.dist[w] - 1) a.delta[v] += a.sigma[v] / a.sigma[w] * (1 + a.delta[w]);
      }
      if (w != s) a.score[w] += a.delta[w];
    }
    for (const uint32_t v : a.order) {
      a.dist[v] = -1;
      a.sigma[v] = a.delta[v] = 0;
    }
  });
  std::vector<double> out(n, 0);
  for (const arrays& a : local)
    for (uint32_t v = 0; v < n; ++v) out[v] += a.score[v] / 2;
  return out;
}

// Closeness c / s of every node by one breadth-first search per source, sources in parallel.
std::vector<float> closeness(const csr_offsets& off, const csr_adj& adj) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<float> out(n, 0);
  struct arrays {
    std::vector<int32_t> dist;
    std::vector<uint32_t> order;
  };
  tbb::enumerable_thread_specific<arrays> local([n] {
    arrays a;
    a.dist.assign(n, -1);
    a.order.reserve(n);
    return a;
  });
  tbb::parallel_for(uint32_t{0}, n, [&](uint32_t s) {
    arrays& a = local.local();
    a.order.assign(1, s);
    a.dist[s] = 0;
    uint64_t sum = 0;
    for (size_t h = 0; h < a.order.size(); ++h) {
      const uint32_t v = a.order[h];
      sum += static_cast<uint64_t>(a.dist[v]);
      for (uint64_t k = off[v]; k < off[v + 1]; ++k)
        if (a.dist[adj[k]] < 0) {
          a.dist[adj[k]] = a.dist[v] + 1;
          a.order.push_back(adj[k]);
        }
    }
    const uint64_t c = a.order.size() - 1;
    out[s] = c == 0 ? 0.0f : c == 1 ? 1.0f : static_cast<float>(c) / static_cast<float>(sum);
    for (const uint32_t v : a.order) a.dist[v] = -1;
  });
  return out;
}

// ---- baselines: triangles and strong components (parallel) ----

// Ordered triangle counting over degree-sorted lists: nodes are renumbered by degree, highest
// first; each keeps its neighbours of smaller new number, ascending; every triangle is then found
// once, at its corner of the largest number, by merging two such lists. The renumbering is part
// of the time (a first call builds its lists too).
uint64_t triangles(const csr_offsets& off, const csr_adj& adj) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<uint32_t> by_degree(n), rank(n);
  std::iota(by_degree.begin(), by_degree.end(), 0u);
  tbb::parallel_sort(by_degree.begin(), by_degree.end(), [&](uint32_t a, uint32_t b) {
    const uint64_t da = off[a + 1] - off[a], db = off[b + 1] - off[b];
    return da != db ? da > db : a < b;
  });
  tbb::parallel_for(uint32_t{0}, n, [&](uint32_t i) { rank[by_degree[i]] = i; });
  csr_offsets low(size_t{n} + 1, 0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const auto& r) {
    for (uint32_t i = r.begin(); i < r.end(); ++i) {
      const uint32_t u = by_degree[i];
      uint64_t c = 0;
      for (uint64_t k = off[u]; k < off[u + 1]; ++k) c += rank[adj[k]] < i;
      low[i + 1] = c;
    }
  });
  for (uint32_t i = 0; i < n; ++i) low[i + 1] += low[i];
  csr_adj lists(low[n]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const auto& r) {
    for (uint32_t i = r.begin(); i < r.end(); ++i) {
      const uint32_t u = by_degree[i];
      uint64_t at = low[i];
      for (uint64_t k = off[u]; k < off[u + 1]; ++k)
        if (rank[adj[k]] < i) lists[at++] = rank[adj[k]];
      std::sort(lists.begin() + static_cast<std::ptrdiff_t>(low[i]), lists.begin() + static_cast<std::ptrdiff_t>(at));
    }
  });
  return tbb::parallel_reduce(
      tbb::blocked_range<uint32_t>(0, n, 64), uint64_t{0},
      [&](const tbb::blocked_range<uint32_t>& r, uint64_t total) {
        for (uint32_t u = r.begin(); u < r.end(); ++u)
          for (uint64_t k = low[u]; k < low[u + 1]; ++k) {
            const uint32_t v = lists[k];
            uint64_t a = low[u];
            for (uint64_t j = low[v]; j < low[v + 1]; ++j) {
              const uint32_t x = lists[j];
              while (lists[a] < x) ++a;  // x < v, which lies in u's list
              total += lists[a] == x;
            }
          }
        return total;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
}

// Forward-backward strong components with trimming: peel nodes without a live in- or out-
// neighbour (each a component of its own) until none is left, take the node of largest in * out
// degree as pivot, and its forward and backward reach (level-synchronous, in parallel) meet in its
// component; trim again, and the few nodes left go to a serial Tarjan over the live nodes.
// Returns a component label per node.
std::vector<uint32_t> scc_fb(const csr_offsets& out_off, const csr_adj& out_adj, const csr_offsets& in_off,
                             const csr_adj& in_adj) {
  const uint32_t n = static_cast<uint32_t>(out_off.size() - 1);
  constexpr uint32_t kLive = UINT32_MAX;
  std::vector<std::atomic<uint32_t>> label(n);
  tbb::parallel_for(uint32_t{0}, n, [&](uint32_t v) { label[v].store(kLive, std::memory_order_relaxed); });
  const auto live = [&](uint32_t v) { return label[v].load(std::memory_order_relaxed) == kLive; };
  const auto trim = [&] {
    for (bool changed = true; changed;) {
      std::atomic<bool> any{false};
      tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 2048), [&](const auto& r) {
        for (uint32_t v = r.begin(); v < r.end(); ++v) {
          if (!live(v)) continue;
          bool has_in = false, has_out = false;
          for (uint64_t k = out_off[v]; k < out_off[v + 1] && !has_out; ++k) has_out = out_adj[k] != v && live(out_adj[k]);
          for (uint64_t k = in_off[v]; k < in_off[v + 1] && !has_in && has_out; ++k) has_in = in_adj[k] != v && live(in_adj[k]);
          if (!has_in || !has_out) {
            label[v].store(v, std::memory_order_relaxed);
            any.store(true, std::memory_order_relaxed);
          }
        }
      });
      changed = any.load();
    }
  };
  trim();
  // The pivot.
  uint32_t pivot = kLive;
  uint64_t best = 0;
  for (uint32_t v = 0; v < n; ++v)
    if (live(v) && (out_off[v + 1] - out_off[v]) * (in_off[v + 1] - in_off[v]) >= best) {
      best = (out_off[v + 1] - out_off[v]) * (in_off[v + 1] - in_off[v]);
      pivot = v;
    }
  if (pivot != kLive) {
    // reach[v]: bit 1 forward, bit 2 backward.
    std::vector<std::atomic<uint8_t>> reach(n);
    tbb::parallel_for(uint32_t{0}, n, [&](uint32_t v) { reach[v].store(0, std::memory_order_relaxed); });
    const auto search = [&](const csr_offsets& o, const csr_adj& a, uint8_t bit) {
      std::vector<uint32_t> frontier{pivot};
      reach[pivot].fetch_or(bit);
      while (!frontier.empty()) {
        tbb::enumerable_thread_specific<std::vector<uint32_t>> next;
        tbb::parallel_for(tbb::blocked_range<size_t>(0, frontier.size(), 64), [&](const auto& r) {
          auto& mine = next.local();
          for (size_t i = r.begin(); i < r.end(); ++i)
            for (uint64_t k = o[frontier[i]]; k < o[frontier[i] + 1]; ++k) {
              const uint32_t w = a[k];
              if (!live(w) || (reach[w].load(std::memory_order_relaxed) & bit)) continue;
              if (!(reach[w].fetch_or(bit) & bit)) mine.push_back(w);
            }
        });
        frontier.clear();
        for (auto& part : next) frontier.insert(frontier.end(), part.begin(), part.end());
      }
    };
    search(out_off, out_adj, 1);
    search(in_off, in_adj, 2);
    tbb::parallel_for(uint32_t{0}, n, [&](uint32_t v) {
      if (reach[v].load(std::memory_order_relaxed) == 3) label[v].store(pivot, std::memory_order_relaxed);
    });
    trim();
  }
  // Serial Tarjan over what is left.
  tarjan_where(out_off, out_adj, live, [&](uint32_t w, uint32_t root) { label[w].store(root, std::memory_order_relaxed); });
  std::vector<uint32_t> out(n);
  for (uint32_t v = 0; v < n; ++v) out[v] = label[v].load(std::memory_order_relaxed);
  return out;
}

// Whether two labellings make the same partition of 0 .. n - 1.
bool same_partition(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return false;
  std::map<uint32_t, uint32_t> ab, ba;
  for (size_t i = 0; i < a.size(); ++i)
    if (ab.emplace(a[i], b[i]).first->second != b[i] || ba.emplace(b[i], a[i]).first->second != a[i]) return false;
  return true;
}

// ---- end of the triangle and strong component baselines ----

}  // namespace baseline

// ---- the graph -------------------------------------------------------------------------------

struct world {
  vorn::bench::kronecker_graph kg;
  bool cyclic = false;  // each edge turned at random (the strong-component rows' graph)
  uint32_t n = 0;
  csr_offsets off, out_off, in_off;  // undirected CSR (every edge at both ends), out- and in-CSR
  csr_adj adj, out_adj, in_adj;
  std::filesystem::path dir;
  vg::storage::storage_manager2* mgr = nullptr;
  std::shared_ptr<graph_db> graph;
  std::vector<uint32_t> core;  // the baseline's core numbers
  uint32_t degeneracy = 0;

  explicit world(bool random_orientation = false) : cyclic(random_orientation) {
    kg = g_full ? vorn::bench::kronecker(1u << 20, 0) : vorn::bench::kronecker(36692, 183831);
    n = kg.n;
    // The full-size edges all run from the smaller id to the larger, so that graph has no directed
    // cycle; turned at random, its strong components are those of a directed power-law graph.
    if (cyclic) {
      vorn::bench::rng turn{91};
      for (auto& e : kg.edges)
        if (turn.next() & 1) std::swap(e.first, e.second);
    }
    // both: every edge at both ends; else out-edges (in-edges with reversed).
    const auto build = [&](csr_offsets& o, csr_adj& a, bool both, bool reversed = false) {
      o.assign(size_t{n} + 1, 0);
      for (auto [s, e] : kg.edges) {
        if (reversed) std::swap(s, e);
        ++o[s + 1];
        if (both) ++o[e + 1];
      }
      for (uint32_t i = 0; i < n; ++i) o[i + 1] += o[i];
      a.resize(o[n]);
      std::vector<uint64_t> fill(o.begin(), o.end() - 1);
      for (auto [s, e] : kg.edges) {
        if (reversed) std::swap(s, e);
        a[fill[s]++] = e;
        if (both) a[fill[e]++] = s;
      }
      for (uint32_t i = 0; i < n; ++i) std::sort(a.begin() + o[i], a.begin() + o[i + 1]);
    };
    build(off, adj, true);
    build(out_off, out_adj, false);
    build(in_off, in_adj, false, true);
    if (!cyclic) {
      core = baseline::core_numbers(off, adj);
      for (const uint32_t c : core) degeneracy = std::max(degeneracy, c);
    }
    build_graph();
  }
  ~world() {
    graph.reset();
    delete mgr;
    std::filesystem::remove_all(dir);
  }

  void build_graph() {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
          ("vorn-bench-analytics-" + std::string(cyclic ? "cyclic-" : "") + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    mgr = vg::storage::get_storage_manager2(&d, vg::storage::RW);
    vg::graph_info_s info;
    info.node_slot_type = 8;
    info.edge_slot_type = 8;
    info.db_name = "bench";
    graph = std::make_shared<graph_db>(info, mgr->get_storage("bench"), nullptr);
    auto& rm = graph->rel_manager;
    rm.all_node_i.resize(n);
    for (uint32_t i = 0; i < n; ++i) rm.all_node_i.record(i)[0] = 0;
    rm.rel_table.rows.resize(n);
    rm.rel_rev_table.rows.resize(n);
    const uint32_t w = rm.edge_width();
    for (uint32_t i = 0; i < n; ++i) {
      rm.rel_table.rows[i].reserve((out_off[i + 1] - out_off[i]) * w);
      rm.rel_rev_table.rows[i].reserve((off[i + 1] - off[i] - (out_off[i + 1] - out_off[i])) * w);
    }
    for (size_t k = 0; k < kg.edges.size(); ++k)
      rm.append_edge(kg.edges[k].first, kg.edges[k].second, 0, static_cast<uint16_t>(k & 0x7fff), nullptr);
    rm.all_node_size = n;
    rm.all_edge_size = kg.edges.size();
    if (graph->rebuild_adj_table() != vg::S_OK) std::fprintf(stderr, "rebuilding the adjacency table failed\n");
  }

  vg::memdb::graph_algorithm_interface* algo() { return graph->get_algorithm_interface(); }
  std::shared_ptr<vg::memdb::graph_data_interface2> gp() { return graph; }
};

world& w() {
  static world instance;
  return instance;
}
// The same edges, each turned at random: the strong-component rows' graph, made on first use.
world& w_cyclic() {
  static world instance(true);
  return instance;
}

// What the summary compares.
std::vector<float> g_pr, g_pr_base;
std::vector<uint32_t> g_wcc, g_wcc_base, g_lpa_sync, g_lpa_sync_base, g_lpa, g_lpa_base;
int g_scc_count = 0;
uint32_t g_scc_base = 0;
std::map<uint32_t, size_t> g_kcore_size;
std::vector<int64_t> g_bet;
std::vector<double> g_bet_base;
std::vector<float> g_clo, g_clo_base;

std::string with_workers(const std::string& name, int workers) { return name + "_" + std::to_string(workers); }

// Runs body under at most `workers` workers (0: all).
template <class Body>
void on_workers(benchmark::State& state, const std::string& name, Body&& body) {
  const int workers = static_cast<int>(state.range(0));
  const int use = workers > 0 ? workers : tbb::info::default_concurrency();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, use);
  timed(state, with_workers(name, use), body);
}

constexpr uint32_t kPagerankUpdates = 20;

// One PageRank call through the interface, `updates` updates, bidirection true; its scores into
// `scores` unless null.
void pagerank_call(benchmark::State& state, world& x, uint32_t updates, std::vector<float>* scores) {
  std::vector<vg::node_score<float>> out;
  if (x.algo()->pagerank(x.gp(), out, 0.85f, updates, 0.0f, 1.0f, "", "", true) != vg::S_OK)
    state.SkipWithError("pagerank failed");
  if (!scores) return;
  scores->resize(out.size());
  for (const auto& r : out) (*scores)[r.id] = r.score;
}

// The whole call, 20 updates. The graph keeps its packed senders as it keeps its compact view:
// one call outside the clock packs them first.
void BM_pagerank(benchmark::State& state) {
  world& x = w();
  if (g_pr.empty()) pagerank_call(state, x, kPagerankUpdates, nullptr);
  on_workers(state, "pagerank", [&] { pagerank_call(state, x, kPagerankUpdates, &g_pr); });
}
// The set-up of a call alone: max_iter 0 loads, sends once and hands the scores out, without an
// update. Arg(1) 1: the kept packing is dropped before each call (outside the clock), so the call
// packs the senders too. The summary takes the time per update as (whole call - set-up) / 20.
void BM_pagerank_setup(benchmark::State& state) {
  world& x = w();
  const int workers = static_cast<int>(state.range(0));
  const bool cold = state.range(1) == 1;
  const int use = workers > 0 ? workers : tbb::info::default_concurrency();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, use);
  timed(
      state, with_workers(cold ? "pagerank_setup_cold" : "pagerank_setup", use),
      [&] {
        if (cold) x.graph->rel_manager.adjacency.table_changed();
      },
      [&] { pagerank_call(state, x, 0, nullptr); });
}
void BM_pagerank_base(benchmark::State& state) {
  world& x = w();
  const bool parallel = state.range(0) != 1;
  on_workers(state, parallel ? "pagerank_tbb" : "pagerank_serial",
             [&] { g_pr_base = baseline::pagerank(x.off, x.adj, 0.85f, 20, parallel); });
}

void BM_wcc(benchmark::State& state) {
  world& x = w();
  on_workers(state, "wcc", [&] {
    vg::memdb::graph_algorithm_interface::score_list<uint32_t> out;
    int count = 0;
    if (x.algo()->wcc(x.gp(), out, count) != vg::S_OK) state.SkipWithError("wcc failed");
    g_wcc.resize(out.size());
    for (const auto& r : out) g_wcc[r.id] = r.score;
  });
}
void BM_wcc_afforest(benchmark::State& state) {
  world& x = w();
  on_workers(state, "wcc_afforest", [&] { g_wcc_base = baseline::afforest(x.off, x.adj); });
}
void BM_wcc_bfs(benchmark::State& state) {
  world& x = w();
  timed(state, "wcc_bfs_serial", [&] { g_wcc_base = baseline::bfs_labels(x.off, x.adj); });
}

void BM_scc_tarjan(benchmark::State& state) {
  world& x = w_cyclic();
  timed(state, "scc_tarjan_serial", [&] { g_scc_base = baseline::tarjan(x.out_off, x.out_adj); });
}

uint32_t kcore_k(world& x, int64_t arg) { return arg < 0 ? x.degeneracy : static_cast<uint32_t>(arg); }

void BM_kcore(benchmark::State& state) {
  world& x = w();
  const uint32_t k = kcore_k(x, state.range(1));
  on_workers(state, "kcore_" + std::to_string(k), [&] {
    tbb::concurrent_vector<uint32_t> out;
    unsigned int kk = k;
    if (x.algo()->k_core(x.gp(), out, kk) != vg::S_OK) state.SkipWithError("k-core failed");
    g_kcore_size[k] = out.size();
  });
}
void BM_kcore_bz(benchmark::State& state) {
  world& x = w();
  timed(state, "kcore_bz_serial", [&] { benchmark::DoNotOptimize(baseline::core_numbers(x.off, x.adj)); });
}

void BM_lpa_sync(benchmark::State& state) {
  world& x = w();
  on_workers(state, "lpa_sync", [&] {
    std::vector<vg::node_score<uint32_t>> out;
    if (x.algo()->lpa_sync(x.gp(), out, 10) != vg::S_OK) state.SkipWithError("lpa_sync failed");
    g_lpa_sync.resize(out.size());
    for (const auto& r : out) g_lpa_sync[r.id] = r.score;
  });
}
void BM_lpa(benchmark::State& state) {
  world& x = w();
  // One call outside the clock leaves the colour classes with the graph, as the compact view is
  // built before the other kernels are timed.
  if (g_lpa.empty()) {
    std::vector<vg::node_score<uint32_t>> out;
    if (x.algo()->lpa(x.gp(), out, 10) != vg::S_OK) state.SkipWithError("lpa failed");
  }
  on_workers(state, "lpa_semi", [&] {
    std::vector<vg::node_score<uint32_t>> out;
    if (x.algo()->lpa(x.gp(), out, 10) != vg::S_OK) state.SkipWithError("lpa failed");
    g_lpa.resize(out.size());
    for (const auto& r : out) g_lpa[r.id] = r.score;
  });
}
// As BM_lpa, with the kept colour classes dropped before each call.
void BM_lpa_cold(benchmark::State& state) {
  world& x = w();
  const int workers = static_cast<int>(state.range(0));
  const int use = workers > 0 ? workers : tbb::info::default_concurrency();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, use);
  timed(
      state, with_workers("lpa_semi_cold", use), [&] { x.graph->rel_manager.adjacency.table_changed(); },
      [&] {
        std::vector<vg::node_score<uint32_t>> out;
        if (x.algo()->lpa(x.gp(), out, 10) != vg::S_OK) state.SkipWithError("lpa failed");
        std::vector<uint32_t> labels(out.size());
        for (const auto& r : out) labels[r.id] = r.score;
        if (labels != g_lpa) state.SkipWithError("cold labels differ from the warm ones");
      });
}
void BM_lpa_serial(benchmark::State& state) {
  world& x = w();
  const bool in_place = state.range(0) == 1;
  timed(state, in_place ? "lpa_semi_serial" : "lpa_sync_serial", [&] {
    // The colour-batched run updates in epoch 0 as well, so max_iter 10 is 11 epochs of updates.
    (in_place ? g_lpa_base : g_lpa_sync_base) = baseline::lpa(x.off, x.adj, in_place ? 11 : 10, in_place);
  });
}

void BM_betweenness(benchmark::State& state) {
  world& x = w();
  on_workers(state, "betweenness", [&] {
    std::vector<vg::node_score<int64_t>> out;
    if (x.algo()->BetCentrality(x.gp(), out, vg::SearchBoth, 0xFFFFFFFFu) != vg::S_OK)
      state.SkipWithError("betweenness failed");
    g_bet.resize(out.size());
    for (const auto& r : out) g_bet[r.id] = r.score;
  });
}
void BM_betweenness_brandes(benchmark::State& state) {
  world& x = w();
  on_workers(state, "betweenness_brandes_tbb", [&] { g_bet_base = baseline::brandes(x.off, x.adj); });
}
void BM_closeness(benchmark::State& state) {
  world& x = w();
  on_workers(state, "closeness", [&] {
    vg::memdb::graph_algorithm_interface::score_list<float> out;
    if (x.algo()->CloCentrality(x.gp(), out, false, 0xFFFFFFFFu) != vg::S_OK)
      state.SkipWithError("closeness failed");
    g_clo.resize(out.size());
    for (const auto& r : out) g_clo[r.id] = r.score;
  });
}
void BM_closeness_bfs(benchmark::State& state) {
  world& x = w();
  on_workers(state, "closeness_bfs_tbb", [&] { g_clo_base = baseline::closeness(x.off, x.adj); });
}

// ---- triangles and strong components against their parallel baselines ----

int64_t g_triangles = -1;
uint64_t g_triangles_base = 0;
std::vector<uint32_t> g_scc_labels, g_scc_fb;

void BM_triangles(benchmark::State& state) {
  world& x = w();
  on_workers(state, "triangles", [&] {
    int count = 0;
    if (x.algo()->triangle_count(x.gp(), {}, {}, count) != vg::S_OK) state.SkipWithError("triangle count failed");
    g_triangles = count;
  });
}
void BM_triangles_ordered(benchmark::State& state) {
  world& x = w();
  on_workers(state, "triangles_ordered", [&] { g_triangles_base = baseline::triangles(x.off, x.adj); });
}

// The graph's strong components on 2 and all workers (labels kept for the summary). The graph keeps
// the packed out-rows as it keeps its compact view: one call outside the clock packs them first.
// Arg(1) 1 (the scc_cold rows) drops them before each call (outside the clock), so the call packs
// them too.
void BM_scc_workers(benchmark::State& state) {
  world& x = w_cyclic();
  const bool cold = state.range(1) == 1;
  const int workers = static_cast<int>(state.range(0));
  const int use = workers > 0 ? workers : tbb::info::default_concurrency();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, use);
  const auto call = [&] {
    vg::memdb::graph_algorithm_interface::score_list<uint32_t> out;
    if (x.algo()->scc(x.gp(), out, g_scc_count) != vg::S_OK) state.SkipWithError("scc failed");
    g_scc_labels.assign(x.n, UINT32_MAX);
    for (const auto& r : out)
      if (r.id < x.n) g_scc_labels[r.id] = r.score;
  };
  if (!cold && g_scc_labels.empty()) call();  // packs the out-rows outside the clock
  timed(
      state, with_workers(cold ? "scc_cold" : "scc", use),
      [&] {
        if (cold) x.graph->rel_manager.adjacency.table_changed();
      },
      call);
}
void BM_scc_fb(benchmark::State& state) {
  world& x = w_cyclic();
  on_workers(state, "scc_fb", [&] { g_scc_fb = baseline::scc_fb(x.out_off, x.out_adj, x.in_off, x.in_adj); });
}

// ---- end of the triangle and strong component rows ----

#define VORN_TIMED(b) BENCHMARK(b)->UseManualTime()->Unit(benchmark::kMillisecond)
VORN_TIMED(BM_pagerank)->Arg(1)->Arg(2)->Arg(0)->Iterations(5);
VORN_TIMED(BM_pagerank_setup)->Args({1, 0})->Args({2, 0})->Args({0, 0})->Iterations(5);
VORN_TIMED(BM_pagerank_setup)->Args({1, 1})->Args({2, 1})->Args({0, 1})->Iterations(5);
VORN_TIMED(BM_pagerank_base)->Arg(1)->Arg(2)->Arg(0)->Iterations(5);
VORN_TIMED(BM_wcc)->Arg(1)->Arg(2)->Arg(0)->Iterations(5);
VORN_TIMED(BM_wcc_afforest)->Arg(1)->Arg(2)->Arg(0)->Iterations(5);
VORN_TIMED(BM_wcc_bfs)->Iterations(5);
VORN_TIMED(BM_scc_workers)->Args({2, 0})->Args({0, 0})->Args({2, 1})->Args({0, 1})->Iterations(5);
VORN_TIMED(BM_scc_fb)->Arg(2)->Arg(0)->Iterations(5);
VORN_TIMED(BM_scc_tarjan)->Iterations(5);
VORN_TIMED(BM_triangles)->Arg(2)->Arg(0)->Iterations(3);
VORN_TIMED(BM_triangles_ordered)->Arg(2)->Arg(0)->Iterations(3);
VORN_TIMED(BM_kcore)->Args({1, 2})->Args({0, 2})->Args({1, 16})->Args({0, 16})->Args({1, -1})->Args({0, -1})->Iterations(3);
VORN_TIMED(BM_kcore_bz)->Iterations(3);
VORN_TIMED(BM_lpa_sync)->Arg(1)->Arg(2)->Arg(0)->Iterations(3);
VORN_TIMED(BM_lpa)->Arg(1)->Arg(2)->Arg(0)->Iterations(3);
VORN_TIMED(BM_lpa_cold)->Arg(1)->Arg(2)->Arg(0)->Iterations(3);
VORN_TIMED(BM_lpa_serial)->Arg(0)->Arg(1)->Iterations(3);

// ---- single-source traversal: the engine's breadth-first searches against a direction-optimising BFS

// The traversal rows: single_source_shortest_path_unweighted (both directions, every hop, no
// limit: each reached node and its path) and total_neighbour (one start, the whole reach: nodes and
// tree edges), each against a direction-optimising BFS over the undirected CSR (Beamer's switching,
// as in GAP's bfs.cc: top-down over a frontier queue, bottom-up over a frontier bitmap while the
// frontier's edges outweigh the unexplored ones / 15, back down once it holds fewer than n / 18
// nodes), on 2 and on all workers. A serial queue BFS verifies the depths of all three before a
// ratio is printed. Each row makes two calls outside the clock first (warm_then_time).
namespace traversal {

constexpr int32_t kUnseen = -1;

// Depth of every node from source (-1: not reached), serial.
std::vector<int32_t> bfs_serial(const csr_offsets& off, const csr_adj& adj, uint32_t source) {
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<int32_t> depth(n, kUnseen);
  std::vector<uint32_t> queue{source};
  depth[source] = 0;
  for (size_t h = 0; h < queue.size(); ++h)
    for (uint64_t k = off[queue[h]]; k < off[queue[h] + 1]; ++k)
      if (depth[adj[k]] == kUnseen) {
        depth[adj[k]] = depth[queue[h]] + 1;
        queue.push_back(adj[k]);
      }
  return depth;
}

// Direction-optimising BFS on oneTBB: depth of every node from source (-1: not reached).
std::vector<int32_t> bfs_direction_optimising(const csr_offsets& off, const csr_adj& adj, uint32_t source) {
  constexpr uint64_t kAlpha = 15, kBeta = 18;
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  std::vector<std::atomic<int32_t>> depth(n);
  tbb::parallel_for(uint32_t{0}, n, [&](uint32_t i) { depth[i].store(kUnseen, std::memory_order_relaxed); });
  depth[source].store(0, std::memory_order_relaxed);
  std::vector<uint32_t> frontier{source};
  std::vector<uint64_t> bits((n + 63) / 64), next_bits((n + 63) / 64);
  tbb::enumerable_thread_specific<std::vector<uint32_t>> local;
  uint64_t unexplored = adj.size();
  int32_t level = 0;
  bool bitmap = false;  // the frontier is in bits (bottom-up), not in `frontier`
  uint64_t size = 1;
  while (size != 0) {
    uint64_t scout = 0;
    if (!bitmap)
      scout = tbb::parallel_reduce(tbb::blocked_range<size_t>(0, frontier.size(), 1024), uint64_t{0},
                                   [&](const tbb::blocked_range<size_t>& r, uint64_t acc) {
                                     for (size_t i = r.begin(); i < r.end(); ++i) acc += off[frontier[i] + 1] - off[frontier[i]];
                                     return acc;
                                   }, std::plus<>());
    if (!bitmap && scout * kAlpha > unexplored) {
      std::fill(bits.begin(), bits.end(), 0);
      for (uint32_t u : frontier) bits[u >> 6] |= uint64_t{1} << (u & 63);
      bitmap = true;
    }
    unexplored = unexplored > scout ? unexplored - scout : 0;
    if (bitmap) {
      uint64_t prev = size;
      do {
        std::fill(next_bits.begin(), next_bits.end(), 0);
        prev = size;
        size = tbb::parallel_reduce(tbb::blocked_range<uint32_t>(0, n, 4096), uint64_t{0},
                                    [&](const tbb::blocked_range<uint32_t>& r, uint64_t acc) {
                                      for (uint32_t u = r.begin(); u < r.end(); ++u) {
                                        if (depth[u].load(std::memory_order_relaxed) != kUnseen) continue;
                                        for (uint64_t k = off[u]; k < off[u + 1]; ++k) {
                                          const uint32_t v = adj[k];
                                          if (bits[v >> 6] >> (v & 63) & 1) {
                                            depth[u].store(level + 1, std::memory_order_relaxed);
                                            std::atomic_ref<uint64_t>(next_bits[u >> 6])
                                                .fetch_or(uint64_t{1} << (u & 63), std::memory_order_relaxed);
                                            ++acc;
                                            break;
                                          }
                                        }
                                      }
                                      return acc;
                                    }, std::plus<>());
        bits.swap(next_bits);
        ++level;
      } while (size != 0 && (size >= prev || size * kBeta > n));
      if (size == 0) break;
      frontier.clear();
      for (uint32_t w = 0; w < bits.size(); ++w)
        for (uint64_t b = bits[w]; b != 0; b &= b - 1) frontier.push_back(w * 64 + static_cast<uint32_t>(__builtin_ctzll(b)));
      bitmap = false;
      continue;
    }
    for (auto& l : local) l.clear();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, frontier.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
      std::vector<uint32_t>& mine = local.local();
      for (size_t i = r.begin(); i < r.end(); ++i)
        for (uint64_t k = off[frontier[i]]; k < off[frontier[i] + 1]; ++k) {
          const uint32_t v = adj[k];
          int32_t unseen = kUnseen;
          if (depth[v].load(std::memory_order_relaxed) == kUnseen &&
              depth[v].compare_exchange_strong(unseen, level + 1, std::memory_order_relaxed))
            mine.push_back(v);
        }
    });
    frontier.clear();
    for (auto& l : local) frontier.insert(frontier.end(), l.begin(), l.end());
    size = frontier.size();
    ++level;
  }
  std::vector<int32_t> out(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = depth[i].load(std::memory_order_relaxed);
  return out;
}

// A fixed source among the nodes of the largest degree's component: the first node with a
// neighbour from a fixed draw.
uint32_t source_of(const csr_offsets& off) {
  vorn::bench::rng rg{11};
  const uint32_t n = static_cast<uint32_t>(off.size() - 1);
  for (;;) {
    const uint32_t u = static_cast<uint32_t>(rg.next() % n);
    if (off[u + 1] > off[u]) return u;
  }
}

std::vector<int32_t> g_serial, g_base;           // depths: serial verifier, direction-optimising BFS
std::map<std::string, std::string> g_agree;       // row -> what the check found
std::map<std::string, uint64_t> g_reached;        // row -> nodes reached (source excluded)

// Whether depths from the engine (node -> hops) match the verifier's.
std::string check_depths(const std::vector<std::pair<uint32_t, uint32_t>>& got, const std::vector<int32_t>& want) {
  uint64_t expected = 0;
  for (const int32_t d : want) expected += d > 0;
  if (got.size() != expected) return "MISMATCH: " + std::to_string(got.size()) + " nodes, want " + std::to_string(expected);
  for (const auto& [node, hops] : got)
    if (node >= want.size() || want[node] != static_cast<int32_t>(hops)) return "MISMATCH at node " + std::to_string(node);
  return "agree";
}

// Times body on the row's workers after two calls outside the clock, on the same workers. The graph
// keeps its compact view between calls, as the baselines keep their CSR, and a process reuses the
// memory its earlier calls freed: the first call of a row builds the view (about half a second at
// kron-20) and first touches its memory, which every row, baselines too, leaves out. The second
// call first touches what the first one's output took from the freed memory (the rows of 645k paths
// at kron-20): the search's arrays then come from fresh pages once more, which took one call of the
// five 100-150 ms longer than the others.
// Every timed call of each traversal row, over all repetitions of the run (the shared timer keeps
// only the last repetition's), for the summary's medians.
std::map<std::string, std::vector<double>>& all_times() {
  static std::map<std::string, std::vector<double>> t;
  return t;
}

template <class Body>
void warm_then_time(benchmark::State& state, const std::string& name, Body&& body) {
  const int workers = static_cast<int>(state.range(0));
  const int use = workers > 0 ? workers : tbb::info::default_concurrency();
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, use);
    body();
    body();
  }
  on_workers(state, name, body);
  const auto& each = iteration_times()[with_workers(name, use)];
  auto& all = all_times()[with_workers(name, use)];
  all.insert(all.end(), each.begin(), each.end());
}

void BM_bfs_serial(benchmark::State& state) {
  world& x = w();
  const uint32_t s = source_of(x.off);
  timed(state, "bfs_serial", [&] { g_serial = bfs_serial(x.off, x.adj, s); });
}

void BM_bfs_do(benchmark::State& state) {
  world& x = w();
  const uint32_t s = source_of(x.off);
  warm_then_time(state, "bfs_do_tbb", [&] { g_base = bfs_direction_optimising(x.off, x.adj, s); });
  if (g_serial.empty()) g_serial = bfs_serial(x.off, x.adj, s);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (uint32_t i = 0; i < g_base.size(); ++i)
    if (g_base[i] > 0) got.emplace_back(i, g_base[i]);
  const int use = state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  g_agree[with_workers("bfs_do_tbb", use)] = check_depths(got, g_serial);
}

void BM_sssp(benchmark::State& state) {
  world& x = w();
  const uint32_t s = source_of(x.off);
  std::vector<uint32_t> nodes;
  std::vector<std::vector<vg::edge_id>> paths;
  warm_then_time(state, "sssp", [&] {
    if (x.algo()->single_source_shortest_path_unweighted(x.gp(), s, {}, {}, 1, static_cast<int>(x.n), vg::SearchBoth,
                                                         0, nodes, paths) != vg::S_OK)
      state.SkipWithError("single_source_shortest_path_unweighted failed");
  });
  if (g_serial.empty()) g_serial = bfs_serial(x.off, x.adj, s);
  // The reached nodes come only as the ends of their paths: each path is walked from the source
  // along its edges (stored in either direction), and its end must lie at its length.
  std::vector<std::pair<uint32_t, uint32_t>> got;
  std::string bad;
  for (const auto& path : paths) {
    uint32_t at = s;
    for (const vg::edge_id& e : path) at = +e.start_id == at ? +e.end_id : +e.end_id == at ? +e.start_id : UINT32_MAX;
    if (at == UINT32_MAX && bad.empty()) bad = "BROKEN PATH";
    got.emplace_back(at, static_cast<uint32_t>(path.size()));
  }
  std::sort(got.begin(), got.end());
  if (std::adjacent_find(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first == b.first; }) !=
          got.end() && bad.empty())
    bad = "TWO PATHS TO ONE NODE";
  const int use = state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  g_agree[with_workers("sssp", use)] = bad.empty() ? check_depths(got, g_serial) : bad;
  g_reached[with_workers("sssp", use)] = paths.size();
}

void BM_total_neighbour(benchmark::State& state) {
  world& x = w();
  const uint32_t s = source_of(x.off);
  tbb::concurrent_vector<uint32_t> nodes;
  tbb::concurrent_vector<vg::edge_id> edges;
  warm_then_time(state, "total_neighbour", [&] {
    nodes.clear();
    if (x.algo()->total_neighbour(x.gp(), {s}, 1, static_cast<int>(x.n), vg::SearchBoth, "", nodes, edges) != vg::S_OK)
      state.SkipWithError("total_neighbour failed");
  });
  if (g_serial.empty()) g_serial = bfs_serial(x.off, x.adj, s);
  uint64_t want = 0;
  for (const int32_t d : g_serial) want += d > 0;
  bool same = nodes.size() == want && edges.size() == want;
  for (const uint32_t v : nodes) same = same && v < g_serial.size() && g_serial[v] > 0;
  const int use = state.range(0) > 0 ? static_cast<int>(state.range(0)) : tbb::info::default_concurrency();
  g_agree[with_workers("total_neighbour", use)] =
      same ? "agree" : "MISMATCH: " + std::to_string(nodes.size()) + " nodes, " + std::to_string(edges.size()) +
                           " edges, want " + std::to_string(want);
  g_reached[with_workers("total_neighbour", use)] = nodes.size();
}

BENCHMARK(BM_bfs_serial)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_bfs_do)->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_sssp)->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_total_neighbour)->Arg(2)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The traversal part of the summary: the median of each row's calls over all repetitions, and a
// ratio only where the engine's answer and the baseline's agree with the serial verifier.
void summary() {
  std::map<std::string, double> r;
  for (const auto& [name, times] : all_times())
    if (!times.empty()) r[name] = median(times);
  if (results().count("bfs_serial")) r["bfs_serial"] = results()["bfs_serial"];
  const std::string a = std::to_string(tbb::info::default_concurrency());
  std::printf("  single-source traversal from node %u, both directions, whole reach:\n", source_of(w().off));
  if (r.count("bfs_serial")) std::printf("  %-28s %10.2f ms\n", "bfs_serial", r["bfs_serial"] * 1e3);
  for (const std::string& wk : {std::string("2"), a}) {
    const std::string base = "bfs_do_tbb_" + wk;
    if (r.count(base)) std::printf("  %-28s %10.2f ms   %s\n", base.c_str(), r[base] * 1e3, g_agree[base].c_str());
    for (const std::string& what : {std::string("sssp_"), std::string("total_neighbour_")}) {
      const std::string name = what + wk;
      if (!r.count(name)) continue;
      std::printf("  %-28s %10.2f ms", name.c_str(), r[name] * 1e3);
      if (g_agree[name] == "agree" && g_agree[base] == "agree" && r.count(base) && r[base] > 0)
        std::printf("   %6.2fx %s", r[name] / r[base], base.c_str());
      std::printf("   %s, %llu nodes\n", g_agree[name].c_str(), static_cast<unsigned long long>(g_reached[name]));
    }
  }
}

}  // namespace traversal

void summary() {
  world& x = w();
  auto& r = results();
  const int all = tbb::info::default_concurrency();
  const auto ms = [&](const std::string& name) { return r.count(name) ? r[name] * 1e3 : 0.0; };
  const auto row = [&](const std::string& name, const std::string& base) {
    if (!r.count(name)) return;
    std::printf("  %-28s %10.2f ms", name.c_str(), ms(name));
    if (!base.empty() && r.count(base) && r[base] > 0)
      std::printf("   %6.2fx %s", r[name] / r[base], base.c_str());
    std::printf("\n");
  };
  const std::string a = std::to_string(all);
  std::printf("\nKronecker graph: %u nodes, %zu edges, %zu adjacency entries, %d workers\n", x.n, x.kg.edges.size(),
              x.adj.size(), all);
  row("pagerank_1", "pagerank_serial_1");
  row("pagerank_2", "pagerank_tbb_2");
  row("pagerank_" + a, "pagerank_tbb_" + a);
  row("pagerank_serial_1", "");
  row("pagerank_tbb_2", "");
  row("pagerank_tbb_" + a, "");
  // Set-up once per call (kept packing; packing as well) and the time per update, against the
  // baseline's time per update (its set-up is two arrays).
  for (const std::string& w2 : {std::string("1"), std::string("2"), a}) {
    const std::string whole = "pagerank_" + w2, setup = "pagerank_setup_" + w2, cold = "pagerank_setup_cold_" + w2;
    const std::string base = w2 == "1" ? "pagerank_serial_1" : "pagerank_tbb_" + w2;
    row(setup, "");
    row(cold, "");
    if (!r.count(whole) || !r.count(setup) || !r.count(base) || r[base] <= 0) continue;
    const double per = (r[whole] - r[setup]) / kPagerankUpdates, base_per = r[base] / kPagerankUpdates;
    std::printf("  %-28s %10.2f ms   %6.2fx %s per update\n", ("pagerank_update_" + w2).c_str(), per * 1e3,
                per / base_per, base.c_str());
  }
  double worst = g_pr.size() == g_pr_base.size() ? 0 : 1;
  for (size_t i = 0; i < g_pr.size() && i < g_pr_base.size(); ++i)
    worst = std::max(worst, std::fabs(static_cast<double>(g_pr[i]) - g_pr_base[i]) / std::max(1e-30f, g_pr_base[i]));
  std::printf("    largest relative difference to the baseline: %.2e\n", worst);
  row("wcc_1", "wcc_bfs_serial");
  row("wcc_2", "wcc_afforest_2");
  row("wcc_" + a, "wcc_afforest_" + a);
  row("wcc_afforest_1", "");
  row("wcc_afforest_2", "");
  row("wcc_afforest_" + a, "");
  row("wcc_bfs_serial", "");
  if (!g_wcc.empty()) std::printf("    labels %s the serial BFS labelling\n", g_wcc == g_wcc_base ? "equal" : "DIFFER FROM");
  // Strong components: the serial Tarjan is the verifier (count), the forward-backward labels
  // must make the graph's partition before their ratio prints.
  const bool scc_agree = !g_scc_labels.empty() && baseline::same_partition(g_scc_labels, g_scc_fb) &&
                         static_cast<uint32_t>(g_scc_count) == g_scc_base;
  for (const std::string& w2 : {std::string("2"), a}) row("scc_" + w2, scc_agree ? "scc_fb_" + w2 : "");
  for (const std::string& w2 : {std::string("2"), a}) row("scc_cold_" + w2, scc_agree ? "scc_fb_" + w2 : "");
  row("scc_2", "scc_tarjan_serial");
  row("scc_fb_2", "");
  row("scc_fb_" + a, "");
  row("scc_tarjan_serial", "");
  if (r.count("scc_2")) {
    std::vector<uint32_t> sizes(g_scc_labels.size(), 0);
    uint32_t largest = 0;
    for (const uint32_t c : g_scc_labels)
      if (c < sizes.size()) largest = std::max(largest, ++sizes[c]);
    std::printf("    components %d (graph), %u (Tarjan), the largest of %u nodes; forward-backward partition %s\n",
                g_scc_count, g_scc_base, largest, scc_agree ? "equal" : "MISMATCH");
  }
  // Triangles: the serial count over the CSR checks both before the ratios print.
  if (g_triangles >= 0) {
    const uint64_t serial = vg::algorithms::community::count_triangles_serial(x.off, x.adj);
    const bool tri_agree = g_triangles_base == serial &&
                           static_cast<uint64_t>(g_triangles) == std::min<uint64_t>(serial, INT32_MAX);
    for (const std::string& w2 : {std::string("2"), a})
      row("triangles_" + w2, tri_agree ? "triangles_ordered_" + w2 : "");
    row("triangles_ordered_2", "");
    row("triangles_ordered_" + a, "");
    std::printf("    triangles %lld (graph, saturating at 2^31 - 1), %llu (ordered), %llu (serial)%s\n",
                static_cast<long long>(g_triangles), static_cast<unsigned long long>(g_triangles_base),
                static_cast<unsigned long long>(serial), tri_agree ? "" : "   MISMATCH");
  }
  for (const uint32_t k : {2u, 16u, x.degeneracy}) {
    const std::string kk = std::to_string(k);
    row("kcore_" + kk + "_1", "kcore_bz_serial");
    row("kcore_" + kk + "_" + a, "kcore_bz_serial");
    if (!g_kcore_size.count(k)) continue;
    const size_t want = static_cast<size_t>(std::count_if(x.core.begin(), x.core.end(), [&](uint32_t c) { return c >= k; }));
    std::printf("    k = %u: %zu nodes (graph), %zu (core numbers)%s\n", k, g_kcore_size[k], want,
                g_kcore_size[k] == want ? "" : "   MISMATCH");
  }
  row("kcore_bz_serial", "");
  for (const std::string& w2 : {std::string("1"), std::string("2"), a}) row("lpa_sync_" + w2, "lpa_sync_serial");
  row("lpa_sync_serial", "");
  if (!g_lpa_sync.empty())
    std::printf("    labels %s the serial baseline\n", g_lpa_sync == g_lpa_sync_base ? "equal" : "differ from");
  for (const std::string& w2 : {std::string("1"), std::string("2"), a}) row("lpa_semi_" + w2, "lpa_semi_serial");
  for (const std::string& w2 : {std::string("1"), std::string("2"), a}) row("lpa_semi_cold_" + w2, "lpa_semi_serial");
  row("lpa_semi_serial", "");
  if (r.count("betweenness_" + a)) {
    row("betweenness_2", "betweenness_brandes_tbb_2");
    row("betweenness_" + a, "betweenness_brandes_tbb_" + a);
    row("betweenness_brandes_tbb_2", "");
    row("betweenness_brandes_tbb_" + a, "");
    size_t differ = 0;
    for (size_t i = 0; i < g_bet.size() && i < g_bet_base.size(); ++i)
      differ += std::llabs(g_bet[i] - static_cast<int64_t>(std::floor(g_bet_base[i] + 1e-9))) > 0;
    std::printf("    %zu scores differ from the truncated baseline\n", differ);
    row("closeness_2", "closeness_bfs_tbb_2");
    row("closeness_" + a, "closeness_bfs_tbb_" + a);
    row("closeness_bfs_tbb_" + a, "");
    double cw = 0;
    for (size_t i = 0; i < g_clo.size() && i < g_clo_base.size(); ++i)
      cw = std::max(cw, static_cast<double>(std::fabs(g_clo[i] - g_clo_base[i])));
    std::printf("    largest closeness difference: %.2e\n", cw);
  }
  traversal::summary();
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  for (int i = 1; i < argc; ++i) full = full || std::strcmp(argv[i], "--full") == 0;
  if (const char* f = std::getenv("VORN_BENCH_FULL"); f && *f == '1') full = true;
  if (!full) {
    // All sources of the centralities: Enron size only.
    using bench_fn = void (*)(benchmark::State&);
    const std::pair<const char*, bench_fn> centralities[] = {{"BM_betweenness", BM_betweenness},
                                                             {"BM_betweenness_brandes", BM_betweenness_brandes},
                                                             {"BM_closeness", BM_closeness},
                                                             {"BM_closeness_bfs", BM_closeness_bfs}};
    for (const auto& [name, fn] : centralities)
      benchmark::RegisterBenchmark(name, fn)->Arg(2)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  return vorn::bench::run_benchmarks(argc, argv, g_full, summary);
}
