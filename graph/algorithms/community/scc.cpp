#include "graph/algorithms/community/scc.h"

#include <algorithm>

namespace vorn::graph::algorithms::community {

uint32_t scc_tarjan(const adj_rows& rows, std::vector<node_score<uint32_t>>& out) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  out.clear();
  out.reserve(n);
  std::vector<uint32_t> disc(n, 0), low(n, 0);
  std::vector<uint8_t> on_stack(n, 0);
  std::vector<uint32_t> members;  // the component stack
  struct frame {
    uint32_t v;
    uint32_t next;  // position in v's row of the next entry to try
  };
  std::vector<frame> path;  // the search stack
  uint32_t counter = 0, components = 0;

  const auto enter = [&](uint32_t v) {
    disc[v] = low[v] = ++counter;
    on_stack[v] = 1;
    members.push_back(v);
    path.push_back({v, static_cast<uint32_t>(first_out_entry(rows[v]))});
  };
  for (uint32_t root = 0; root < n; ++root) {
    if (disc[root]) continue;
    enter(root);
    while (!path.empty()) {
      frame& f = path.back();
      const uint32_t v = f.v;
      const std::vector<uint32_t>& row = rows[v];
      bool descended = false;
      while (f.next < row.size()) {
        const uint32_t w = row[f.next] & kIdMask;
        if (!disc[w]) {
          enter(w);  // may move path's storage: f is not used after this
          descended = true;
          break;
        }
        if (on_stack[w]) low[v] = std::min(low[v], disc[w]);
        ++path[path.size() - 1].next;
      }
      if (descended) continue;
      path.pop_back();
      if (!path.empty()) {
        const uint32_t parent = path.back().v;
        low[parent] = std::min(low[parent], low[v]);
        // The parent's cursor still points at v's entry: step past it.
        ++path.back().next;
      }
      if (low[v] == disc[v]) {
        ++components;
        uint32_t u;
        do {
          u = members.back();
          members.pop_back();
          on_stack[u] = 0;
          out.push_back({u, v});
        } while (u != v);
      }
    }
  }
  return components;
}

uint32_t scc_tarjan_rescan(const adj_rows& rows, std::vector<node_score<uint32_t>>& out) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  out.clear();
  std::vector<uint32_t> disc(n, 0), low(n, 0), parent(n, 0);
  std::vector<uint8_t> on_stack(n, 0);
  std::vector<uint32_t> members, path;
  uint32_t counter = 0, components = 0;
  for (uint32_t r = 0; r < n; ++r) {
    if (disc[r]) continue;
    path.push_back(r);
    members.push_back(r);
    while (!path.empty()) {
      const uint32_t v = path.back();
      if (!disc[v]) {
        disc[v] = low[v] = ++counter;
        on_stack[v] = 1;
      }
      bool pushed = false;
      for (const uint32_t e : rows[v]) {
        if (!(e & kOutFlag)) continue;
        const uint32_t w = e & kIdMask;
        if (!disc[w]) {
          path.push_back(w);
          members.push_back(w);
          parent[w] = v;
          pushed = true;
          break;
        }
      }
      if (pushed) continue;
      for (const uint32_t e : rows[v]) {
        const uint32_t w = e & kIdMask;
        if ((e & kOutFlag) && on_stack[w]) low[v] = std::min(low[v], disc[w]);
      }
      if (v != r) low[parent[v]] = std::min(low[parent[v]], low[v]);
      path.pop_back();
      if (low[v] == disc[v]) {
        ++components;
        uint32_t u;
        do {
          u = members.back();
          members.pop_back();
          on_stack[u] = 0;
          out.push_back({u, v});
        } while (u != v);
      }
    }
  }
  return components;
}

int scc::compute(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& out, int& count) {
  const adj_rows& rows = graph_access(graph).adjacency_rows();
  count = static_cast<int>(scc_tarjan(rows, out));
  return count;
}

}  // namespace vorn::graph::algorithms::community
