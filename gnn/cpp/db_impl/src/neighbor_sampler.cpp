#include "gnn/cpp/db_impl/src/neighbor_sampler.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "gnn/cpp/db_impl/src/alias_weight_random.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::gnn::db_impl {

using vorn::graph::memdb::v2::kernels::side_in;

namespace {

constexpr uint64_t kEmptySlot = ~uint64_t{0};

// The library distribution, which the serial form draws through (uniform_draw gives its values).
using uniform = std::uniform_int_distribution<uint32_t>;

// Positions p .. p + j of a virtual array 0 .. count - 1, of which only the displaced ones are stored.
class swap_map {
 public:
  swap_map(draw_scratch& s, uint32_t entries) : s_(s) {
    const size_t want = std::bit_ceil(std::max<size_t>(16, 2 * size_t{entries}));
    if (s_.slots.size() < want) s_.slots.assign(want, kEmptySlot);
    mask_ = s_.slots.size() - 1;
  }
  ~swap_map() {
    for (uint32_t i : s_.used) s_.slots[i] = kEmptySlot;
    s_.used.clear();
  }
  uint32_t get(uint32_t key) const noexcept {
    for (size_t i = hash(key);; i = (i + 1) & mask_) {
      const uint64_t e = s_.slots[i];
      if (e == kEmptySlot) return key;
      if (static_cast<uint32_t>(e >> 32) == key) return static_cast<uint32_t>(e);
    }
  }
  void set(uint32_t key, uint32_t value) {
    for (size_t i = hash(key);; i = (i + 1) & mask_) {
      const uint64_t e = s_.slots[i];
      if (e == kEmptySlot) s_.used.push_back(static_cast<uint32_t>(i));
      if (e == kEmptySlot || static_cast<uint32_t>(e >> 32) == key) {
        s_.slots[i] = (uint64_t{key} << 32) | value;
        return;
      }
    }
  }

 private:
  size_t hash(uint32_t key) const noexcept { return (uint64_t{key} * 0x9E3779B97F4A7C15ull >> 29) & mask_; }

  draw_scratch& s_;
  size_t mask_;
};

// The number of samples a seed of in-degree `count` gives: min(fan-out, count) without replacement,
// the fan-out with; none for a seed without in-edges or a fan-out of 2^31 or more.
uint32_t sample_count(uint32_t count, uint32_t fanout, bool replace) noexcept {
  if (count == 0) return 0;
  const uint32_t m = replace ? fanout : std::min(fanout, count);
  return static_cast<int32_t>(m) <= 0 ? 0 : m;
}

// The draws of one seed: emit(k, position) for k = 0 .. sample_count - 1, in draw order.
template <class Emit>
void draw_positions(uint32_t count, uint32_t fanout, bool replace, walk_engine& engine, draw_scratch& scratch,
                    Emit&& emit) {
  const uint32_t m = sample_count(count, fanout, replace);
  if (m == 0) return;
  if (replace) {
    for (uint32_t k = 0; k < m; ++k) emit(k, uniform_draw(engine, count - 1));
    return;
  }
  // Step p of the shuffle draws for position p, for p up to count - 2; the last position is final
  // without a draw.
  const auto draw_at = [&](uint32_t p) -> uint32_t { return p + 1 < count ? uniform_draw(engine, count - 1 - p) : 0; };
  if (count <= 2 * size_t{m} + 64) {
    std::vector<uint32_t>& perm = scratch.dense;
    perm.resize(count);
    std::iota(perm.begin(), perm.end(), 0u);
    for (uint32_t p = 0; p < m; ++p) {
      const uint32_t j = draw_at(p);
      if (j != 0) std::swap(perm[p], perm[p + j]);
      emit(p, perm[p]);
    }
    return;
  }
  swap_map map(scratch, m);
  for (uint32_t p = 0; p < m; ++p) {
    const uint32_t j = draw_at(p);
    if (j == 0) {
      emit(p, map.get(p));
      continue;
    }
    const uint32_t at_q = map.get(p + j);
    map.set(p + j, map.get(p));
    emit(p, at_q);
  }
}

// The memory the machine can still hand out, in bytes: the kernel's MemAvailable estimate, else
// the physical memory; 0 when neither can be read.
double machine_memory_left() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") return kib * 1024.0;
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0.0;
}

}  // namespace

void hold_output(vorn::graph::memory_charge& charge, uint64_t items, size_t bytes_each, const char* call,
                 const char* noun) {
  const double bytes = static_cast<double>(items) * static_cast<double>(bytes_each);
  const double machine = machine_memory_left();
  if ((machine <= 0 || bytes <= machine) && bytes < 0x1p63 && charge.set(static_cast<uint64_t>(bytes))) return;
  const double limited = vorn::graph::mem_tracker::get_instance().free_mem_size() * 1024.0 * 1024.0;
  const double room = machine > 0 ? std::min(limited, machine) : limited;
  throw vorn::graph::vorn_exception(vorn::graph::S_OUT_OF_MEMORY,
                                    std::string(call) + ": " + std::to_string(items) + " " + noun + " would need " +
                                        std::to_string(static_cast<uint64_t>(bytes)) + " bytes, more than the " +
                                        std::to_string(static_cast<uint64_t>(room)) + " bytes of memory left");
}

void draw_sample_positions(uint32_t count, uint32_t fanout, bool replace, walk_engine& engine,
                           draw_scratch& scratch, std::vector<uint32_t>& out) {
  draw_positions(count, fanout, replace, engine, scratch, [&](uint32_t, uint32_t pos) { out.push_back(pos); });
}

sample_neighbors::sample_neighbors(std::vector<uint32_t> seeds, adjacency_view_ref view, uint32_t fanout,
                                   bool replace, uint32_t base_seed, float probability, std::string edge_type)
    : seeds_(std::move(seeds)),
      view_(std::move(view)),
      fanout_(fanout),
      replace_(replace),
      base_seed_(base_seed),
      probability_(probability),
      edge_type_(std::move(edge_type)) {}

void sample_neighbors::random_walk(std::vector<uint32_t>& seed_out, std::vector<uint32_t>& neighbour_out,
                                   std::vector<edge_id>* edge_out) const {
  const adjacency_view& v = *view_;
  for (uint32_t s : seeds_)
    if (s >= v.node_count())
      throw std::out_of_range("seed node id " + std::to_string(s) + " is beyond the node table (" +
                              std::to_string(v.node_count()) + " ids)");

  // First pass: every seed's in-row and sample count, then its place in the outputs. The seed itself
  // is kept with its row, since the caller may pass one vector as both seeds and seed output.
  const size_t n = seeds_.size();
  struct in_row {
    uint64_t first;
    uint32_t count;
    uint32_t seed;
  };
  std::vector<in_row> rows(n);
  std::vector<uint64_t> at(n + 1);
  const uint64_t* offsets = v.offsets(side_in);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) {
      const uint32_t s = seeds_[i];
      rows[i] = {offsets[s], static_cast<uint32_t>(offsets[s + 1] - offsets[s]), s};
      at[i + 1] = sample_count(rows[i].count, fanout_, replace_);
    }
  });
  at[0] = 0;
  for (size_t i = 0; i < n; ++i) at[i + 1] += at[i];
  const size_t total = at[n];
  const bool with_edges = edge_out != nullptr;
  vorn::graph::memory_charge charge;
  hold_output(charge, total, 2 * sizeof(uint32_t) + (with_edges ? sizeof(edge_id) : 0), "sampling", "sampled pairs");
  seed_out.resize(total);
  neighbour_out.resize(total);
  if (with_edges) edge_out->resize(total);
  if (total == 0) return;

  const uint32_t* others = v.others(side_in);
  const uint16_t* rels = v.rel_ids(side_in);
  const uint8_t* types = v.edge_types(side_in);
  uint32_t* seed_at = seed_out.data();
  uint32_t* neighbour_at = neighbour_out.data();
  edge_id* edge_at = with_edges ? edge_out->data() : nullptr;
  // Second pass: the draws, straight into each seed's place.
  tbb::enumerable_thread_specific<draw_scratch> scratch;
  // The in-rows of the seeds are scattered over the entry array: a seed's row is fetched a few
  // seeds ahead, so its misses overlap the draws of the ones before it.
  constexpr size_t kAhead = 8;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 64), [&](const tbb::blocked_range<size_t>& r) {
    draw_scratch& sc = scratch.local();
    for (size_t i = r.begin(); i < r.end(); ++i) {
      if (i + kAhead < r.end()) {
        const uint64_t ahead = rows[i + kAhead].first;
        __builtin_prefetch(others + ahead);
        if (with_edges) {
          __builtin_prefetch(rels + ahead);
          __builtin_prefetch(types + ahead);
        }
      }
      const uint64_t out = at[i], m = at[i + 1] - out;
      if (m == 0) continue;
      const uint32_t s = rows[i].seed;
      const uint64_t row = rows[i].first;
      const uint32_t count = rows[i].count;
      std::fill_n(seed_at + out, m, s);
      uint32_t* nb = neighbour_at + out;
      walk_engine engine(engine_state(base_seed_, s));
      if (with_edges) {
        edge_id* ed = edge_at + out;
        draw_positions(count, fanout_, replace_, engine, sc, [&](uint32_t k, uint32_t pos) {
          const uint64_t e = row + pos;
          nb[k] = others[e];
          ed[k] = edge_id{others[e], s, rels[e], types[e]};
        });
      } else {
        draw_positions(count, fanout_, replace_, engine, sc,
                       [&](uint32_t k, uint32_t pos) { nb[k] = others[row + pos]; });
      }
    }
  });
}

void neighbor_sampler::multi_layer_neighbor_sampler(std::vector<uint32_t>& seed_out,
                                                    std::vector<uint32_t>& neighbour_out,
                                                    std::vector<edge_id>* edge_out, const std::vector<uint32_t>& seeds,
                                                    uint32_t fanout, bool replace, float probability,
                                                    const std::string& edge_type,
                                                    std::optional<uint32_t> base_seed) const {
  if (!graph_) throw vorn::graph::vorn_exception(vorn::graph::S_DATABASE_NOT_LOADED);
  sample_neighbors s(seeds, vorn::graph::memdb::v2::adjacency_view_of(*graph_), fanout, replace,
                     base_seed ? *base_seed : next_base_seed(), probability, edge_type);
  s.random_walk(seed_out, neighbour_out, edge_out);
}

void sample_in_neighbours_serial(const vorn::global::rel_table& in_table, const std::vector<uint32_t>& seeds,
                                 uint32_t fanout, bool replace, uint32_t base_seed, std::vector<uint32_t>& seed_out,
                                 std::vector<uint32_t>& neighbour_out, std::vector<edge_id>* edge_out) {
  seed_out.clear();
  neighbour_out.clear();
  if (edge_out) edge_out->clear();
  for (uint32_t s : seeds) {
    if (s >= in_table.size()) throw std::out_of_range("seed beyond the in-relation table");
    const uint32_t count = static_cast<uint32_t>(in_table.row_size(s));
    if (count == 0) continue;
    walk_engine engine(engine_state(base_seed, s));
    uniform dist;
    std::vector<uint32_t> perm;
    uint32_t m = fanout;
    if (!replace) {
      perm.resize(count);
      std::iota(perm.begin(), perm.end(), 0u);
      for (uint32_t p = 0; count >= 2 && p + 1 < count; ++p) {
        const uint32_t j = dist(engine, uniform::param_type(0, count - 1 - p));
        if (j != 0) std::swap(perm[p], perm[p + j]);
      }
      m = std::min(fanout, count);
    }
    if (static_cast<int32_t>(m) <= 0) continue;
    for (uint32_t k = 0; k < m; ++k) {
      const uint32_t e = replace ? dist(engine, uniform::param_type(0, count - 1)) : perm[k];
      const auto& rec = *reinterpret_cast<const vorn::global::rel_entity_ref*>(in_table.record(s, e));
      seed_out.push_back(s);
      neighbour_out.push_back(rec.other_id());
      if (edge_out) edge_out->push_back(edge_id{rec.other_id(), s, rec.rel_id(), rec.type_i});
    }
  }
}

}  // namespace vorn::gnn::db_impl
