#include "graph/algorithms/community/scc.h"

#include <algorithm>

#include "graph/algorithms/request_clock.h"

namespace vorn::graph::algorithms::community {

namespace {

// order[v] of a node whose component was emitted: above every discovery number, so taking the
// minimum with it changes nothing (a finished node is off the component stack).
constexpr uint32_t kDone = 0xFFFFFFFFu;
// How many entries ahead of the cursor the scan asks for order[] (the one random read per entry)
// and for the row header of the entry's node (read when the node turns out to be new).
constexpr uint32_t kLookAhead = 4;

}  // namespace

uint32_t scc_tarjan(const adj_rows& rows, std::vector<node_score<uint32_t>>& out, const request_clock* clock) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  out.clear();
  out.reserve(n);
  // order[v]: 0 until v is reached, its discovery number (from 1) while it is on the component
  // stack, kDone once its component is out. One array answers both "seen?" and "on the stack?",
  // so an entry costs one random read.
  std::vector<uint32_t> order(n, 0), low(n);
  std::vector<uint32_t> members;  // the component stack
  struct frame {
    uint32_t v;
    uint32_t next;  // position in v's row of the next entry to try
  };
  std::vector<frame> path;  // the search stack
  uint32_t counter = 0, components = 0;
  clock_poll poll(clock, kClockNodes);

  const auto enter = [&](uint32_t v) {
    poll.tick();
    order[v] = low[v] = ++counter;
    members.push_back(v);
    path.push_back({v, 0});  // the scan skips the row's in-entries first
  };
  for (uint32_t root = 0; root < n; ++root) {
    if (order[root]) continue;
    enter(root);
    while (!path.empty()) {
      const uint32_t v = path.back().v;
      const uint32_t* row = rows[v].data();
      const uint32_t size = static_cast<uint32_t>(rows[v].size());
      uint32_t k = path.back().next, lv = low[v], w = 0;
      // In-entries lead the row: a straight skip costs less than a binary search for the first
      // out-entry (whose branches cannot be predicted), and reads the lines the scan reads next.
      while (k < size && !(row[k] & kOutFlag)) ++k;
      for (; k < size; ++k) {
        if (k + kLookAhead < size) {
          const uint32_t ahead = row[k + kLookAhead] & kIdMask;
          __builtin_prefetch(order.data() + ahead);
          __builtin_prefetch(rows.data() + ahead);
        }
        w = row[k] & kIdMask;
        const uint32_t ow = order[w];
        if (!ow) break;
        lv = std::min(lv, ow);  // a node still on the stack lowers v's link; a finished one is kDone
      }
      low[v] = lv;
      if (k < size) {
        // Descend into w; v's cursor stays on w's entry and steps past it when w returns.
        path.back().next = k;
        enter(w);
        continue;
      }
      path.pop_back();
      if (!path.empty()) {
        frame& parent = path.back();
        low[parent.v] = std::min(low[parent.v], lv);
        ++parent.next;
      }
      if (lv == order[v]) {
        ++components;
        uint32_t u;
        do {
          u = members.back();
          members.pop_back();
          order[u] = kDone;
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
  const request_clock clock;
  count = static_cast<int>(scc_tarjan(rows, out, &clock));
  return count;
}

}  // namespace vorn::graph::algorithms::community
