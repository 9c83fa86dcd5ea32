#include "graph/algorithms/colouring/greedy_graph_coloring.h"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/vorn_exception.h"
#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::classification {

namespace {

// The state of one colouring: who is selected, who is reported, and the colours.
struct colour_state {
  const adjacency_view& v;
  const type_filter& nodes;
  const type_filter& edges;
  std::vector<uint8_t> selected;
  std::vector<uint8_t> reached;
  std::vector<uint32_t> colour;

  colour_state(const adjacency_view& view, const type_filter& n, const type_filter& e)
      : v(view), nodes(n), edges(e), selected(view.node_count(), 0), reached(view.node_count(), 0),
        colour(view.node_count(), 0) {}

  bool counts(uint32_t u) const { return selected[u] && reached[u]; }

  // Marks the nodes reached from selected ones through accepted out-records.
  void reach(uint32_t a) {
    if (!selected[a]) return;
    for (uint64_t e = v.begin(side_out, a); e < v.end(side_out, a); ++e)
      if (edges.accepts(v.edge_types(side_out)[e]))
        std::atomic_ref<uint8_t>(reached[v.others(side_out)[e]]).store(1, std::memory_order_relaxed);
  }

  // Calls fn(u) for every neighbour of a over an accepted record, out side then in side.
  template <class Fn>
  void neighbours(uint32_t a, Fn&& fn) const {
    v.for_each_entry(a, 2, [&](adjacency_side s, uint64_t e) {
      if (edges.accepts(v.edge_types(s)[e])) fn(v.others(s)[e]);
    });
  }

  // Whether a's colour clashes with a larger reported selected neighbour (a is then recoloured).
  bool clashes(uint32_t a) const {
    if (!counts(a)) return false;
    bool clash = false;
    neighbours(a, [&](uint32_t u) { clash = clash || (u > a && counts(u) && colour[u] == colour[a]); });
    return clash;
  }

  // The smallest colour >= 1 that no selected neighbour of a holds (colours of the round's start).
  uint32_t free_colour(uint32_t a, std::vector<uint8_t>& taken) const {
    taken.clear();
    neighbours(a, [&](uint32_t u) {
      const uint32_t c = colour[u];
      if (c == 0) return;
      if (c >= taken.size()) {
        if (c > v.degree(side_out, a) + v.degree(side_in, a) + 1) return;  // never the smallest free one
        taken.resize(c + 1, 0);
      }
      taken[c] = 1;
    });
    uint32_t c = 1;
    while (c < taken.size() && taken[c]) ++c;
    return c;
  }

  colouring emit() const {
    colouring out;
    for (uint32_t i = 0; i < reached.size(); ++i)
      if (reached[i]) out.emplace_back(i, colour[i]);
    return out;
  }
};

void start(colour_state& st) {
  for (uint32_t i = 0; i < st.v.node_count(); ++i) {
    st.selected[i] = !st.nodes.any && st.nodes.accepts(st.v.node_type(i));
    st.colour[i] = st.selected[i] ? 1 : 0;
  }
}

}  // namespace

colouring colour_graph(const adjacency_view& v, const type_filter& nodes, const type_filter& edges,
                       const request_clock* clock) {
  colour_state st(v, nodes, edges);
  start(st);
  const uint32_t n = v.node_count();
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t a = r.begin(); a != r.end(); ++a) st.reach(a);
  });
  tbb::enumerable_thread_specific<std::vector<uint8_t>> scratch;
  for (uint32_t round = 0; round <= n; ++round) {
    if (clock) clock->check();
    // Detect and recolour against the colours of the round's start; apply afterwards.
    tbb::enumerable_thread_specific<std::vector<std::pair<uint32_t, uint32_t>>> changes;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 256), [&](const tbb::blocked_range<uint32_t>& r) {
      auto& mine = changes.local();
      auto& taken = scratch.local();
      for (uint32_t a = r.begin(); a != r.end(); ++a)
        if (st.clashes(a)) mine.emplace_back(a, st.free_colour(a, taken));
    });
    bool changed = false;
    for (const auto& part : changes) {
      for (const auto& [a, c] : part) st.colour[a] = c;
      changed = changed || !part.empty();
    }
    if (!changed) break;
  }
  return st.emit();
}

colouring colour_serial(const adjacency_view& v, const type_filter& nodes, const type_filter& edges) {
  colour_state st(v, nodes, edges);
  start(st);
  const uint32_t n = v.node_count();
  for (uint32_t a = 0; a < n; ++a) st.reach(a);
  std::vector<uint8_t> taken;
  for (uint32_t round = 0; round <= n; ++round) {
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    for (uint32_t a = 0; a < n; ++a)
      if (st.clashes(a)) changes.emplace_back(a, st.free_colour(a, taken));
    for (const auto& [a, c] : changes) st.colour[a] = c;
    if (changes.empty()) break;
  }
  return st.emit();
}

STATUS_ENUM greedy_graph_coloring::query(const std::set<std::string>& node_types,
                                         const std::set<std::string>& edge_types, colouring& result) {
  result.clear();
  if (node_types.empty()) throw vorn_exception(S_INVALID_PARAMETER, "node_type_set is empty.");
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  type_filter nodes, edges;
  if (STATUS_ENUM s = g.node_filter(node_types, nodes)) return s;
  if (STATUS_ENUM s = g.edge_filter(edge_types, edges)) return s;
  const adjacency_view_ref view = g.view();
  const request_clock clock;
  result = colour_graph(*view, nodes, edges, &clock);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::classification
