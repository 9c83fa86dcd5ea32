// The id-map caches of the data handler: the parallel builders, their serial verifiers and the
// lookups (see id_map_caches.h for the numbering and the algorithms).
#include "gnn/cpp/db_impl/src/id_map_caches.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <stdexcept>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/combinable.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/offsets.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"

namespace vorn::gnn::db_impl {

using vorn::graph::STATUS_ENUM;
using vorn::graph::vorn_exception;
using vorn::graph::memdb::v2::kernels::adjacency_view;
using vorn::graph::memdb::v2::kernels::side_out;

namespace {

constexpr size_t NODE_BLOCK = 4096;       // start nodes per block of the count-scan-place pass
constexpr size_t CACHE_GRAIN = 1 << 14;   // elements per task of the flat passes
constexpr uint64_t MAX_EDGES = 0xFFFFFFFEull;  // the table holds index + 1 in 32 bits

// Largest wanted type id + 1, and the wanted set (type ids 254 and 255 are never live types).
size_t wanted_types(const std::vector<uint8_t>& types, std::array<bool, 256>& wanted) {
  wanted.fill(false);
  size_t count = 0;
  for (uint8_t t : types)
    if (t < vorn::graph::EMPTY_TYPE) {
      wanted[t] = true;
      count = std::max<size_t>(count, size_t{t} + 1);
    }
  return count;
}

// splitmix64's finaliser: every input bit reaches every output bit.
inline uint64_t mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

inline uint64_t key_hash(const edge_id& e) {
  const uint64_t ends = (uint64_t{e.start_id} << 32) | e.end_id;
  const uint64_t rest = (uint64_t{e.rel_id} << 8) | e.type;
  return mix(ends + rest * 0x9e3779b97f4a7c15ull);
}

// Fills the key table of c from c.edges: index + 1 per key, the smallest index of a repeated key.
// Holds a cache's bytes against the memory limit: 68 when refused (the caller drops the cache).
void hold_cache(std::shared_ptr<vorn::graph::memory_charge>& held, uint64_t bytes) {
  if (!held) held = std::make_shared<vorn::graph::memory_charge>();
  if (!held->set(bytes)) {
    throw vorn_exception(vorn::graph::S_OUT_OF_MEMORY, vorn::graph::string_util::str_format(
                                              "out of memory: the id cache needs %llu bytes",
                                              static_cast<unsigned long long>(bytes)));
  }
}

// Slots of the key table for n edges: a power of two, the load below 3/4.
uint64_t key_slots(uint64_t n) {
  uint64_t cap = 16;
  while (cap * 3 < n * 4) cap <<= 1;
  return cap;
}

void build_key_table(edge_id_map_cache& c) {
  const uint64_t n = c.edges.size();
  const uint64_t cap = key_slots(n);
  hold_cache(c.held,
             c.edges.capacity() * sizeof(edge_id) + c.first.capacity() * sizeof(uint64_t) + cap * sizeof(uint32_t));
  c.slots.assign(cap, 0);
  const uint64_t mask = cap - 1;
  uint32_t* slots = c.slots.data();
  const edge_id* edges = c.edges.data();
  tbb::combinable<uint64_t> inserted([] { return uint64_t{0}; });
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, n, CACHE_GRAIN), [&](const tbb::blocked_range<uint64_t>& r) {
    uint64_t fresh = 0;
    for (uint64_t i = r.begin(); i < r.end(); ++i) {
      const edge_id key = edges[i];
      const uint32_t mine = static_cast<uint32_t>(i + 1);
      uint64_t h = key_hash(key) & mask;
      for (;;) {
        std::atomic_ref<uint32_t> slot(slots[h]);
        uint32_t cur = slot.load(std::memory_order_relaxed);
        if (cur == 0) {
          if (slot.compare_exchange_strong(cur, mine, std::memory_order_relaxed)) {
            ++fresh;
            break;
          }
          // Another worker took the slot: look at what it put there.
        }
        if (edges[cur - 1] == key) {
          // The same key: the smaller index stays, whoever came first.
          while (mine < cur && !slot.compare_exchange_weak(cur, mine, std::memory_order_relaxed)) {
          }
          break;
        }
        h = (h + 1) & mask;
      }
    }
    inserted.local() += fresh;
  });
  c.distinct_keys = inserted.combine([](uint64_t a, uint64_t b) { return a + b; });
}

}  // namespace

// ---- edge cache ---------------------------------------------------------------------------------

void global_edge_list(const adjacency_view& view, const std::vector<uint8_t>& types, std::vector<edge_id>& edges,
                      std::vector<uint64_t>& first) {
  std::array<bool, 256> wanted;
  const size_t T = wanted_types(types, wanted);
  first.assign(T + 1, 0);
  const uint32_t n = view.node_count();
  if (T == 0 || n == 0) {
    edges.clear();
    return;
  }
  const uint64_t* off = view.offsets(side_out);
  const uint32_t* others = view.others(side_out);
  const uint8_t* tys = view.edge_types(side_out);
  const uint16_t* rels = view.rel_ids(side_out);
  const size_t blocks = (size_t{n} + NODE_BLOCK - 1) / NODE_BLOCK;
  auto block_end = [&](size_t b) { return static_cast<uint32_t>(std::min<size_t>(n, (b + 1) * NODE_BLOCK)); };

  // Counts per (block, type), then type-major exclusive offsets: the places of block b's edges of
  // type t start at at[b * T + t].
  std::vector<uint64_t> at(blocks * T, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b < r.end(); ++b) {
      uint64_t* c = at.data() + b * T;
      for (uint64_t i = off[b * NODE_BLOCK], e = off[block_end(b)]; i < e; ++i) {
        const uint8_t t = tys[i];
        if (t < T && wanted[t]) ++c[t];
      }
    }
  });
  const uint64_t total = vorn::graph::column_offsets(at.data(), blocks, T, first.data());
  if (total > MAX_EDGES)
    throw vorn_exception(vorn::graph::S_OUT_OF_SIZE,
                         vorn::graph::string_util::str_format("edge cache: %llu edges exceed the 32-bit edge index",
                                                              static_cast<unsigned long long>(total)));

  edges.resize(total);
  edge_id* out = edges.data();
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& r) {
    std::vector<uint64_t> place(T);
    for (size_t b = r.begin(); b < r.end(); ++b) {
      std::copy_n(at.data() + b * T, T, place.data());
      for (uint32_t s = static_cast<uint32_t>(b * NODE_BLOCK), se = block_end(b); s < se; ++s)
        for (uint64_t i = off[s], e = off[s + 1]; i < e; ++i) {
          const uint8_t t = tys[i];
          if (t < T && wanted[t]) {
            edge_id& x = out[place[t]++];
            x.start_id = s;
            x.end_id = others[i];
            x.rel_id = rels[i];
            x.type = t;
          }
        }
    }
  });
}

std::shared_ptr<edge_id_map_cache> build_edge_cache(const adjacency_view& view, const std::vector<uint8_t>& types) {
  auto c = std::make_shared<edge_id_map_cache>();
  global_edge_list(view, types, c->edges, c->first);
  build_key_table(*c);
  return c;
}

std::shared_ptr<edge_id_map_cache> build_edge_cache_serial(vorn::graph::memdb::graph_data_interface2& graph,
                                                           const std::vector<uint8_t>& types) {
  std::array<bool, 256> wanted;
  const size_t T = wanted_types(types, wanted);
  auto c = std::make_shared<edge_id_map_cache>();
  c->first.assign(T + 1, 0);
  std::vector<edge_id_basic> keys;
  for (size_t t = 0; t < T; ++t) {
    c->first[t] = c->edges.size();
    if (!wanted[t]) continue;
    if (STATUS_ENUM s = graph.get_edge_id(keys, static_cast<uint8_t>(t))) throw vorn_exception(s);
    for (const auto& k : keys) c->edges.push_back(edge_id{k.start_id, k.end_id, k.rel_id, static_cast<uint8_t>(t)});
  }
  c->first[T] = c->edges.size();
  // The same table, one insert after the other.
  const uint64_t cap = key_slots(c->edges.size());
  hold_cache(c->held,
             c->edges.capacity() * sizeof(edge_id) + c->first.capacity() * sizeof(uint64_t) + cap * sizeof(uint32_t));
  c->slots.assign(cap, 0);
  for (uint64_t i = 0; i < c->edges.size(); ++i) {
    uint64_t h = key_hash(c->edges[i]) & (cap - 1);
    while (c->slots[h] != 0 && !(c->edges[c->slots[h] - 1] == c->edges[i])) h = (h + 1) & (cap - 1);
    if (c->slots[h] == 0) {
      c->slots[h] = static_cast<uint32_t>(i + 1);
      ++c->distinct_keys;
    }
  }
  return c;
}

std::vector<edge_id_basic> edge_id_map_cache::keys_of(uint8_t t) const {
  std::vector<edge_id_basic> keys(edge_count(t));
  const edge_id* e = edges.data() + first_index(t);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, keys.size(), CACHE_GRAIN), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) keys[i] = edge_id_basic{e[i].start_id, e[i].end_id, e[i].rel_id};
  });
  return keys;
}

bool edge_id_map_cache::find(const edge_id& key, uint32_t& index) const noexcept {
  if (slots.empty()) return false;
  const uint64_t mask = slots.size() - 1;
  for (uint64_t h = key_hash(key) & mask;; h = (h + 1) & mask) {
    const uint32_t cur = slots[h];
    if (cur == 0) return false;
    if (edges[cur - 1] == key) {
      index = cur - 1;
      return true;
    }
  }
}

uint32_t edge_id_map_cache::index_of(const edge_id& key) const {
  uint32_t index = 0;
  if (!find(key, index)) throw std::out_of_range(edge_miss_text(key));
  return index;
}

const edge_id& edge_id_map_cache::at(uint64_t index) const {
  if (index >= edges.size())
    throw std::out_of_range(vorn::graph::string_util::str_format(
        "edge index %llu is beyond the edge cache (%zu edges); the cache holds the edges the graph had when it "
        "was loaded, and a load of the graph builds it again",
        static_cast<unsigned long long>(index), edges.size()));
  return edges[index];
}

void edge_id_map_cache::indexes_of(const std::vector<edge_id>& keys, std::vector<uint32_t>& out) const {
  std::vector<uint32_t> indexes(keys.size(), 0);
  std::vector<char> missing(keys.size(), 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, keys.size(), CACHE_GRAIN), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i < r.end(); ++i) missing[i] = !find(keys[i], indexes[i]);
  });
  for (size_t i = 0; i < keys.size(); ++i)
    if (missing[i]) throw std::out_of_range(edge_miss_text(keys[i]));
  out.swap(indexes);
}

std::string edge_miss_text(const edge_id& key) {
  return vorn::graph::string_util::str_format(
      "edge (%u -> %u, rel %u, type %u) is not in the edge cache; the cache holds the edges the graph had when it "
      "was loaded, and a load of the graph builds it again",
      static_cast<unsigned>(key.start_id), static_cast<unsigned>(key.end_id), static_cast<unsigned>(key.rel_id),
      static_cast<unsigned>(key.type));
}

// ---- node cache ---------------------------------------------------------------------------------

std::shared_ptr<node_id_map_cache> build_node_cache(vorn::graph::memdb::graph_data_interface2& graph,
                                                    const std::vector<uint8_t>& types) {
  std::array<bool, 256> wanted;
  const size_t T = wanted_types(types, wanted);
  auto c = std::make_shared<node_id_map_cache>();
  const size_t records = graph.get_node_id_size();
  // The positions and, at most, one listed id per record.
  hold_cache(c->held, 2 * records * sizeof(uint32_t) + T * sizeof(std::vector<uint32_t>));
  c->ids_by_type.resize(T);
  c->position.assign(records, NO_POSITION);
  c->types_cached = types.size();
  // An empty node table has no ids to scan (the scan refuses a window that starts at its end).
  if (records == 0) return c;
  for (size_t t = 0; t < T; ++t) {
    if (!wanted[t]) continue;
    auto& ids = c->ids_by_type[t];
    if (STATUS_ENUM s = graph.get_node_i(static_cast<uint8_t>(t), ids, 0, 2147483647)) throw vorn_exception(s);
    uint32_t* pos = c->position.data();
    tbb::parallel_for(tbb::blocked_range<size_t>(0, ids.size(), CACHE_GRAIN), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i)
        if (ids[i] < records) pos[ids[i]] = static_cast<uint32_t>(i);
    });
  }
  return c;
}

std::shared_ptr<node_id_map_cache> build_node_cache_serial(vorn::graph::memdb::graph_data_interface2& graph,
                                                           const std::vector<uint8_t>& types) {
  std::array<bool, 256> wanted;
  const size_t T = wanted_types(types, wanted);
  auto c = std::make_shared<node_id_map_cache>();
  const size_t records = graph.get_node_id_size();
  hold_cache(c->held, 2 * records * sizeof(uint32_t) + T * sizeof(std::vector<uint32_t>));
  c->ids_by_type.resize(T);
  c->position.assign(records, NO_POSITION);
  c->types_cached = types.size();
  for (uint32_t id = 0; id < records; ++id) {
    const uint8_t t = graph.get_node_type_i(id);
    if (t >= T || !wanted[t]) continue;
    c->position[id] = static_cast<uint32_t>(c->ids_by_type[t].size());
    c->ids_by_type[t].push_back(id);
  }
  return c;
}

uint32_t node_id_map_cache::position_of(uint32_t id) const {
  const uint32_t p = id < position.size() ? position[id] : NO_POSITION;
  if (p == NO_POSITION) throw std::out_of_range(node_miss_text(id));
  return p;
}

std::string node_miss_text(uint32_t id) {
  return vorn::graph::string_util::str_format(
      "node id %u is not in the node cache; the cache holds the nodes the graph had when it was loaded, and a "
      "load of the graph builds it again",
      static_cast<unsigned>(id));
}

}  // namespace vorn::gnn::db_impl
