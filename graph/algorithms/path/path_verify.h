// Serial reference of the path enumeration engine, for tests, the fuzz target and the benchmark.
//
// verify_graph is a plain std::vector CSR built from an edge list (each node's entries in list
// order, out side and in side), whose tables() the engine reads exactly as it reads a graph's
// adjacency view. reference_paths enumerates, on one thread and by the plainest depth-first walk,
// every path the engine must find for a spec (its limit and order are ignored), under the same
// rules: refusal by the targets, repetition test, then the gate, then the target (with its record
// test), then extension. reference_ends says what ends a path, as path_targets does for the engine.
//
// Thread-safety: none needed; everything here is serial and owned by the caller.
#pragma once
#include <cstdint>
#include <vector>

#include "graph/algorithms/path/path_search.h"

namespace vorn::graph::algorithms::path {

struct verify_edge {
  uint32_t start = 0;
  uint32_t end = 0;
  uint8_t type = 0;
  uint16_t rel = 0;
};

class verify_graph {
 public:
  verify_graph(uint32_t node_count, const std::vector<verify_edge>& edges) : node_count_(node_count) {
    for (int s = 0; s < 2; ++s) offsets_[s].assign(node_count + 1, 0);
    for (const verify_edge& e : edges) {
      ++offsets_[side_out][e.start + 1];
      ++offsets_[side_in][e.end + 1];
    }
    for (int s = 0; s < 2; ++s) {
      for (uint32_t n = 0; n < node_count; ++n) offsets_[s][n + 1] += offsets_[s][n];
      others_[s].resize(edges.size());
      types_[s].resize(edges.size());
      rels_[s].resize(edges.size());
    }
    std::vector<uint64_t> fill_out(offsets_[side_out].begin(), offsets_[side_out].end() - 1);
    std::vector<uint64_t> fill_in(offsets_[side_in].begin(), offsets_[side_in].end() - 1);
    for (const verify_edge& e : edges) {
      const uint64_t o = fill_out[e.start]++;
      others_[side_out][o] = e.end;
      types_[side_out][o] = e.type;
      rels_[side_out][o] = e.rel;
      const uint64_t i = fill_in[e.end]++;
      others_[side_in][i] = e.start;
      types_[side_in][i] = e.type;
      rels_[side_in][i] = e.rel;
    }
  }

  uint32_t node_count() const noexcept { return node_count_; }

  path_tables tables() const noexcept {
    path_tables t;
    t.node_count = node_count_;
    for (int s = 0; s < 2; ++s) {
      t.sides[s].offsets = offsets_[s].data();
      t.sides[s].others = others_[s].data();
      t.sides[s].types = types_[s].data();
      t.sides[s].rels = rels_[s].data();
    }
    return t;
  }

 private:
  uint32_t node_count_;
  std::vector<uint64_t> offsets_[2];
  std::vector<uint32_t> others_[2];
  std::vector<uint8_t> types_[2];
  std::vector<uint16_t> rels_[2];
};

// What ends a path: spec.to by the rule (single), every node (open; record(node, owner, side,
// entry) decides what is recorded), or the first node with targets[n] != 0 (node_set; no step
// enters a node with refused[n] != 0).
struct reference_ends {
  path_targets::kind_t kind = path_targets::single;
  const uint8_t* targets = nullptr;
  const uint8_t* refused = nullptr;
};

// Calls sink(path) for every path of spec (a std::vector<query_edge_t>), in one depth-first order;
// pass(node, owner, side, entry) is the gate (return true to let the step through). Returns the
// number of paths.
template <class Pass, class Record, class Sink>
uint64_t reference_paths(const path_tables& t, const path_request& s, const reference_ends& ends, Pass&& pass,
                         Record&& record, Sink&& sink) {
  adjacency_side tables[2];
  int ntables = 0;
  if (s.direction == 1 || s.direction == 2) tables[ntables++] = side_out;
  if (s.direction == 0 || s.direction == 2) tables[ntables++] = side_in;
  if (ntables == 0 || s.from >= t.node_count) return 0;
  const uint32_t min = static_cast<uint32_t>(s.min_depth), max = static_cast<uint32_t>(s.max_depth);
  const bool stops =
      ends.kind == path_targets::node_set || (ends.kind == path_targets::single && s.rule == DistinctNode);

  struct frame {
    uint32_t node;
    int table;
    uint64_t cur, end;
  };
  std::vector<query_edge_t> path;
  std::vector<frame> stack;
  const auto open = [&](uint32_t node, int table) {
    const path_side& ps = t.sides[tables[table]];
    stack.push_back({node, table, ps.offsets[node], ps.offsets[node + 1]});
  };
  const auto node_at = [&](size_t i) { return path[i].next_node & STEP_NODE_MASK; };
  // Whether the candidate c, reached over entry e of d on side, repeats what the rule forbids.
  const auto repeats = [&](uint32_t d, uint32_t c, adjacency_side side, uint64_t e) {
    if (s.rule == DistinctNode) {
      if (c == s.from) return true;
      for (size_t i = 0; i < path.size(); ++i)
        if (node_at(i) == c) return true;
      return false;
    }
    if (s.direction == 2 && side == side_in && c == d) return true;
    if (s.rule != DistinctEdge) return false;
    const uint32_t es = side == side_out ? d : c, ee = side == side_out ? c : d;
    uint32_t u = s.from;
    for (size_t i = 0; i < path.size(); ++i) {
      const uint32_t n = node_at(i);
      const bool out = (path[i].next_node & STEP_OUT_FLAG) != 0;
      if (path[i].edge_type == t.sides[side].types[e] && path[i].rel_id == t.sides[side].rels[e] &&
          (out ? u : n) == es && (out ? n : u) == ee)
        return true;
      u = n;
    }
    return false;
  };

  uint64_t found = 0;
  open(s.from, 0);
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.cur == f.end) {
      const uint32_t node = f.node;
      const int next = f.table + 1;
      stack.pop_back();
      if (next < ntables) {
        open(node, next);
        continue;
      }
      if (!stack.empty()) path.pop_back();
      continue;
    }
    const uint64_t e = f.cur++;
    const adjacency_side side = tables[f.table];
    const uint32_t d = f.node, c = t.sides[side].others[e];
    if (ends.kind == path_targets::node_set && ends.refused[c]) continue;
    if (repeats(d, c, side, e)) continue;
    if (!pass(c, d, side, e)) continue;
    query_edge_t st;
    st.next_node = side == side_out ? (c | STEP_OUT_FLAG) : c;
    st.rel_id = t.sides[side].rels[e];
    st.edge_type = t.sides[side].types[e];
    const uint32_t len = static_cast<uint32_t>(path.size());
    const bool arrival = ends.kind == path_targets::open ? true
                         : ends.kind == path_targets::node_set ? ends.targets[c] != 0
                                                               : c == s.to;
    if (arrival) {
      if (len + 1 >= min && (ends.kind != path_targets::open || record(c, d, side, e))) {
        path.push_back(st);
        sink(static_cast<const std::vector<query_edge_t>&>(path));
        path.pop_back();
        ++found;
      }
      if (stops) continue;
    }
    if (len + 1 < max) {
      path.push_back(st);
      open(c, 0);
    }
  }
  return found;
}

// Two-node search with a gate.
template <class Pass, class Sink>
uint64_t reference_paths(const path_tables& t, const path_request& s, Pass&& pass, Sink&& sink) {
  return reference_paths(
      t, s, reference_ends{}, pass, [](uint32_t, uint32_t, adjacency_side, uint64_t) { return true; }, sink);
}

// Without a gate.
template <class Sink>
uint64_t reference_paths(const path_tables& t, const path_request& s, Sink&& sink) {
  return reference_paths(t, s, [](uint32_t, uint32_t, adjacency_side, uint64_t) { return true; }, sink);
}

}  // namespace vorn::graph::algorithms::path
