// Fuzzes the path enumeration engine: a small multigraph (self-loops, parallel and opposite edges)
// and one query, both read from the input, run through the engine and through the serial reference.
//
// Input bytes: node count (1..12), direction (0..3), rule (0..2), order (depth-first or level by
// level), window, limit, start and target, a gate seed, then 3 bytes per edge (start, end, type
// and rel bits). Checked on every input, besides memory errors and undefined behaviour:
//  - without a limit the engine's paths equal the reference's as a multiset, on any worker count;
//  - with a limit it returns min(limit, total) paths, each one of the unlimited result, and every
//    path of a shorter length class than the longest one returned (breadth-first: shorter length;
//    depth-first: one and two edges) is among them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "graph/algorithms/path/path_search.h"
#include "graph/algorithms/path/path_verify.h"

using namespace vorn::graph;
using namespace vorn::graph::algorithms::path;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

using key = std::vector<std::tuple<uint32_t, uint16_t, uint8_t>>;

key key_of(const query_edge_t* s, uint32_t n) {
  key k;
  // The step is packed: copy its fields (a reference to one would be misaligned).
  for (uint32_t i = 0; i < n; ++i) k.emplace_back(uint32_t{s[i].next_node}, uint16_t{s[i].rel_id}, uint8_t{s[i].edge_type});
  return k;
}

class seeded_gate final : public path_gate {
 public:
  seeded_gate(const path_tables& t, uint8_t seed) : t_(t), seed_(seed) {}
  bool pass(uint32_t node, uint32_t, adjacency_side side, uint64_t entry) const override {
    return ((node + seed_) % 7 != 0) && ((t_.sides[side].rels[entry] ^ seed_) % 5 != 0);
  }

 private:
  path_tables t_;
  uint8_t seed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint32_t n = 1 + data[0] % 12;
  path_spec s;
  s.direction = data[1] % 4;
  s.rule = static_cast<DistinctType>(data[2] % 3);
  s.breadth_first = data[3] & 1;
  const bool gated = data[3] & 2;
  s.min_depth = 1 + data[4] % 4;
  // Walks grow fast: keep their window short so that one input stays cheap.
  s.max_depth = s.min_depth + data[4] / 4 % (s.rule == DistinctNone ? 3 : 5);
  s.limit = data[5] % 8;
  s.from = data[6] % n;
  s.to = data[7] % n;
  const uint8_t seed = data[8];
  std::vector<verify_edge> edges;
  for (size_t i = 9; i + 2 < size && edges.size() < 24; i += 3)
    edges.push_back({data[i] % n, data[i + 1] % n, static_cast<uint8_t>(data[i + 2] & 1),
                     static_cast<uint16_t>(data[i + 2] >> 1)});
  const verify_graph g(n, edges);
  const path_tables t = g.tables();
  const seeded_gate gate(t, seed);

  std::vector<key> want;
  path_spec plain = s;
  plain.limit = 0;
  reference_paths(
      t, plain, [&](uint32_t a, uint32_t b, adjacency_side sd, uint64_t e) { return !gated || gate.pass(a, b, sd, e); },
      [&](const std::vector<query_edge_t>& p) { want.push_back(key_of(p.data(), static_cast<uint32_t>(p.size()))); });
  if (want.size() > 20000) return 0;
  std::sort(want.begin(), want.end());

  const found_paths all = enumerate_paths(t, plain, gated ? &gate : nullptr);
  std::vector<key> got;
  for (size_t i = 0; i < all.size(); ++i) got.push_back(key_of(all.steps(i), all.length(i)));
  std::sort(got.begin(), got.end());
  check(got == want);

  if (s.limit == 0) return 0;
  const found_paths cut = enumerate_paths(t, s, gated ? &gate : nullptr);
  check(cut.size() == std::min<size_t>(s.limit, want.size()));
  std::multiset<key> pool(want.begin(), want.end());
  size_t longest = 0;
  for (size_t i = 0; i < cut.size(); ++i) {
    const key k = key_of(cut.steps(i), cut.length(i));
    auto it = pool.find(k);
    check(it != pool.end());
    pool.erase(it);
    longest = std::max(longest, k.size());
  }
  // What is left must not be shorter than a class the cut already went past.
  for (const key& k : pool) {
    if (s.breadth_first)
      check(k.size() >= longest);
    else if (longest > 2)
      check(k.size() > 2);
    else
      check(k.size() >= longest);
  }
  return 0;
}
