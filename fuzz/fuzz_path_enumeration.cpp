// Fuzzes the path enumeration engine: a small multigraph (self-loops, parallel and opposite edges)
// and one query, both read from the input, run through the engine and through the serial reference.
//
// Input bytes: node count (1..12), direction (0..3), rule (0..2), order (depth-first or level by
// level) and gate bits, window, limit, start and target, a gate seed, the policy, then 3 bytes per
// edge (start, end, type and rel bits). Policies:
//   two-node   the target ends or passes the path, optionally through a seeded condition;
//   open       every reached node may end a path; a seeded record gate records a path 0, 1 or 2
//              times; optionally through the condition;
//   node set   seeded target and refused sets (the start in neither); optionally the condition;
//   type gates seeded edge-type and node-type sets, with the two-node target or the open end;
//   counting   the counting sink of the open end (optionally the condition and the record gate).
// Checked on every input, besides memory errors and undefined behaviour:
//  - without a limit the engine's paths equal the reference's as a multiset (a path the record gate
//    records k times counted k times);
//  - with a limit (not for node sets, which take none) it returns min(limit, total) paths, each one
//    of the unlimited result, and every path of a shorter length class than the longest one
//    returned (breadth-first: shorter length; depth-first: one and two edges) is among them;
//  - the counting sink counts what the recording search records, and what the reference finds.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include <tbb/task_arena.h>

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
  for (uint32_t i = 0; i < n; ++i)
    k.emplace_back(uint32_t{s[i].next_node}, uint16_t{s[i].rel_id}, uint8_t{s[i].edge_type});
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

// A record gate for the open end: records a path 0, 1 or 2 times by its last step.
class seeded_record final : public path_gate {
 public:
  seeded_record(const path_tables& t, uint8_t seed) : t_(t), seed_(seed) {}
  bool pass(uint32_t node, uint32_t owner, adjacency_side side, uint64_t entry) const override {
    return times(node, owner, side, entry) != 0;
  }
  uint32_t times(uint32_t node, uint32_t, adjacency_side side, uint64_t entry) const override {
    return (node * 3 + t_.sides[side].rels[entry] + seed_) % 3;
  }

 private:
  path_tables t_;
  uint8_t seed_;
};

// Thrown out of the reference walk once an input has too many paths to be worth checking.
struct too_many {};

enum policy : uint8_t { two_node, open_end, node_set, type_gates, counting, policies };

}  // namespace

namespace {
int one_input(const uint8_t* data, size_t size);
}

// Two threads: walks are still handed between workers, without waking every worker of the machine
// for each input's small graph.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tbb::task_arena arena(2);
  return arena.execute([&] { return one_input(data, size); });
}

namespace {

int one_input(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const uint32_t n = 1 + data[0] % 12;
  path_request s;
  s.direction = data[1] % 4;
  s.rule = static_cast<DistinctType>(data[2] % 3);
  s.breadth_first = data[3] & 1;
  const bool gated = data[3] & 2;
  const bool open_types = data[3] & 4;  // type gates: the open end instead of the two-node target
  s.min_depth = 1 + data[4] % 4;
  // Walks grow fast: keep their window short so that one input stays cheap.
  s.max_depth = s.min_depth + data[4] / 4 % (s.rule == DistinctNone ? 3 : 5);
  s.limit = data[5] % 8;
  s.from = data[6] % n;
  s.to = data[7] % n;
  const uint8_t seed = data[8];
  const policy pol = static_cast<policy>(data[9] % policies);
  std::vector<verify_edge> edges;
  for (size_t i = 10; i + 2 < size && edges.size() < 24; i += 3)
    edges.push_back(
        {data[i] % n, data[i + 1] % n, static_cast<uint8_t>(data[i + 2] & 1), static_cast<uint16_t>(data[i + 2] >> 1)});
  const verify_graph g(n, edges);
  const path_tables t = g.tables();
  const seeded_gate gate(t, seed);
  const seeded_record record(t, static_cast<uint8_t>(seed >> 3));

  // Node sets: targets and refused nodes from the seed, the start in neither.
  std::vector<uint8_t> targets(n, 0), refused(n, 0);
  for (uint32_t v = 0; v < n; ++v) {
    const uint32_t h = (v * 7 + seed) % 5;
    if (v == s.from) continue;
    targets[v] = h < 2;
    refused[v] = h == 4;
  }
  // Type gates: node types 0..2 by id, the admitted sets from the seed (never both types shut).
  std::vector<uint8_t> node_type_of(n);
  for (uint32_t v = 0; v < n; ++v) node_type_of[v] = static_cast<uint8_t>((v + seed) % 3);
  std::bitset<256> edge_types, node_types;
  edge_types[0] = (seed & 1) != 0;
  edge_types[1] = (seed & 3) != 1;
  for (int k = 0; k < 3; ++k) node_types[k] = ((seed >> (2 + k)) & 1) != 0 || k == seed % 3;
  const path_type_gate types{&edge_types, &node_types, node_type_of.data()};

  path_step_gate step;
  path_targets ends;
  reference_ends rends;
  bool with_record = false;
  switch (pol) {
    case two_node:
      if (gated) step.condition = &gate;
      break;
    case open_end:
    case counting:
      if (gated) step.condition = &gate;
      ends.kind = rends.kind = path_targets::open;
      with_record = pol == open_end || (seed & 0x80) != 0;
      break;
    case node_set:
      if (gated) step.condition = &gate;
      ends.kind = rends.kind = path_targets::node_set;
      ends.targets = rends.targets = targets.data();
      ends.refused = rends.refused = refused.data();
      s.limit = 0;  // node sets take no limit
      break;
    case type_gates:
      step.types = &types;
      if (open_types) ends.kind = rends.kind = path_targets::open;
      break;
    default: return 0;
  }
  if (with_record) ends.record_gate = &record;

  const auto pass = [&](uint32_t c, uint32_t d, adjacency_side sd, uint64_t e) {
    if (step.types) return edge_types[t.sides[sd].types[e]] && node_types[node_type_of[c]];
    return !step.condition || step.condition->pass(c, d, sd, e);
  };
  uint32_t copies = 1;  // how many times the path the reference is about to hand over is recorded
  const auto rec = [&](uint32_t c, uint32_t d, adjacency_side sd, uint64_t e) {
    copies = with_record ? record.times(c, d, sd, e) : 1;
    return copies != 0;
  };
  // An input with too many paths is dropped as soon as the reference goes past the bound: one input
  // must stay cheap (an open end records nearly every walk it makes).
  std::vector<key> want;
  path_request plain = s;
  plain.limit = 0;
  try {
    reference_paths(t, plain, rends, pass, rec, [&](const std::vector<query_edge_t>& p) {
      for (uint32_t k = 0; k < copies; ++k) want.push_back(key_of(p.data(), static_cast<uint32_t>(p.size())));
      if (want.size() > 1000) throw too_many{};
    });
  } catch (const too_many&) {
    return 0;
  }
  std::sort(want.begin(), want.end());

  const found_paths all =
      pol == two_node && !gated ? enumerate_paths(t, plain, nullptr) : enumerate_paths(t, plain, step, ends);
  check(!all.timed_out());
  std::vector<key> got;
  for (size_t i = 0; i < all.size(); ++i) got.push_back(key_of(all.steps(i), all.length(i)));
  std::sort(got.begin(), got.end());
  check(got == want);

  if (pol == counting) {
    const path_count c = count_paths(t, s, step.condition, ends.record_gate);
    check(!c.timed_out && c.count == want.size());
    return 0;
  }
  if (s.limit == 0) return 0;
  const found_paths cut = enumerate_paths(t, s, step, ends);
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
    if (s.breadth_first) check(k.size() >= longest);
    else if (longest > 2) check(k.size() > 2);
    else check(k.size() >= longest);
  }
  return 0;
}

}  // namespace
