#include "graph/algorithms/community/scc.h"

#include <algorithm>
#include <memory>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/huge_pages.h"
#include "bedrock/vorn_exception.h"
#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::community {

namespace {

// state of a node whose component was emitted: above every discovery number, so taking the minimum
// with it changes nothing (a finished node is off the component stack).
constexpr uint32_t kDone = 0xFFFFFFFEu;
// state of a node not reached yet that has no out-entry: the search finishes it where it meets it,
// without a frame. With kDone the only values above every discovery number (ids are 31-bit), so
// "not reached" (0) and "a sink not reached" are one test: state + 1 <= 1.
constexpr uint32_t kSink = 0xFFFFFFFFu;
// How many entries ahead of the cursor the scan asks for the record of the entry's node, and how
// many entries ahead it reads that record (asked for by then) to fetch the row of a node it may
// enter. A node entered asks for the lines of its row and the records of its entries up to where
// the scan's own requests take over (kStateAhead), so no record the scan reads is left unrequested.
constexpr uint32_t kStateAhead = 40;
constexpr uint32_t kRowAhead = 12;
// Returning through the search stack: each node that finishes asks for the row line at the cursor
// of the frame kResumeRow below it, and (that line asked for by then) for the records of the next
// kResumeEntries entries of the frame kResumeState below it, so a long climb back through frames
// whose rows went cold finds them fetched.
constexpr size_t kResumeRow = 8;
constexpr size_t kResumeState = 4;
constexpr uint32_t kResumeEntries = 8;
// Entries in a line of the packing; the furthest any cursor looks past a row's start.
constexpr uint32_t kLineEntries = 64 / sizeof(uint32_t);
constexpr uint32_t kFurthestAhead = kStateAhead + kLineEntries;

// A node's state beside its row start: the read that tries an entry brings the start of the row
// the search enters next in the same line. Offset is 32-bit while the entries fit it (8 bytes a
// node), else 64-bit.
template <class Offset>
struct node_record {
  uint32_t state;
  Offset start;
};

template <class T>
struct huge_free {
  size_t bytes;
  void operator()(T* p) const noexcept { huge_page_free(p, bytes); }
};

template <class Offset>
uint32_t strong_search(uint32_t n, const uint64_t* first, const uint32_t* to, std::vector<node_score<uint32_t>>& out,
                       const request_clock* clock) {
  using record = node_record<Offset>;
  // n + 1 records: the row of v ends where v + 1's starts. state: 0 until v is reached (kSink for a
  // sink), its discovery number (from 1) while it is on the component stack, kDone once its
  // component is out. One read answers "seen?", "on the stack?" and "a sink?", and gives the row.
  const size_t bytes = (size_t{n} + 1) * sizeof(record);
  const std::unique_ptr<record, huge_free<record>> owned(static_cast<record*>(huge_page_alloc(bytes)),
                                                         huge_free<record>{bytes});
  record* const rec = owned.get();
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n + 1, 1u << 14), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t v = r.begin(); v != r.end(); ++v)
      rec[v] = {v < n && first[v] == first[v + 1] ? kSink : 0, static_cast<Offset>(first[v])};
  });
  std::vector<uint32_t> members;  // the component stack
  // The search stack; a node's low value lives in its frame, the only place it is read.
  struct frame {
    uint32_t v;
    uint32_t low;
    Offset next;  // the entry to try next
    Offset end;
  };
  std::vector<frame> path;
  uint32_t counter = 0, components = 0;
  clock_poll poll(clock, kClockNodes);

  const auto finish_sink = [&](uint32_t v) {
    poll.tick();
    rec[v].state = kDone;
    out.push_back({v, v});
    ++components;
  };
  const auto enter = [&](uint32_t v) {
    poll.tick();
    rec[v].state = ++counter;
    members.push_back(v);
    const Offset b = rec[v].start, e = rec[v + 1].start;
    for (Offset i = b + kLineEntries; i < e && i < b + kStateAhead + kLineEntries; i += kLineEntries)
      __builtin_prefetch(to + i);
    for (Offset i = b; i < e && i < b + kStateAhead; ++i) __builtin_prefetch(rec + to[i]);
    path.push_back({v, counter, b, e});
  };
  for (uint32_t root = 0; root < n; ++root) {
    if (const uint32_t s = rec[root].state; s != 0) {
      if (s == kSink) finish_sink(root);
      continue;
    }
    enter(root);
    while (!path.empty()) {
      frame& f = path.back();
      Offset k = f.next;
      const Offset end = f.end;
      uint32_t lv = f.low, w = 0;
      bool descend = false;
      for (; k < end; ++k) {
        if (k + kStateAhead < end) __builtin_prefetch(rec + to[k + kStateAhead]);
        if (k + kRowAhead < end) {
          const record& ahead = rec[to[k + kRowAhead]];
          if (ahead.state == 0) __builtin_prefetch(to + ahead.start);
        }
        w = to[k];
        const uint32_t sw = rec[w].state;
        if (sw + 1 <= 1) {  // not reached: a sink is finished here, another node entered
          if (sw == 0) {
            descend = true;
            break;
          }
          finish_sink(w);
          continue;
        }
        lv = std::min(lv, sw);  // a node still on the stack lowers v's link; a finished one is above all
      }
      if (descend) {
        // v's cursor moves past w's entry; w's link reaches v when w returns.
        f.next = k + 1;
        f.low = lv;
        enter(w);
        continue;
      }
      const uint32_t v = f.v;
      if (const size_t top = path.size() - 1; top >= kResumeState) {
        if (top >= kResumeRow) {
          const frame& g = path[top - kResumeRow];
          __builtin_prefetch(to + g.next);
          if (g.next + kLineEntries < g.end) __builtin_prefetch(to + g.next + kLineEntries);
        }
        const frame& g = path[top - kResumeState];
        for (Offset i = g.next; i < g.end && i < g.next + kResumeEntries; ++i) __builtin_prefetch(rec + to[i]);
      }
      path.pop_back();
      if (!path.empty()) path.back().low = std::min(path.back().low, lv);
      if (lv == rec[v].state) {
        ++components;
        uint32_t u;
        do {
          u = members.back();
          members.pop_back();
          rec[u].state = kDone;
          out.push_back({u, v});
        } while (u != v);
      }
    }
  }
  return components;
}

}  // namespace

uint32_t scc_tarjan(const packed_rows& rows, std::vector<node_score<uint32_t>>& out, const request_clock* clock) {
  if (rows.part() != row_part::out_entries)
    throw vorn_exception(S_INVALID_PARAMETER, "strong components walk packed out-entries");
  const uint32_t n = static_cast<uint32_t>(rows.ids());
  out.clear();
  out.reserve(n);
  advise_huge_pages(out.data(), size_t{n} * sizeof(node_score<uint32_t>));
  // The 32-bit record needs every cursor (up to the last entry plus the look-ahead) to fit it.
  const uint64_t entries = rows.first()[n];
  if (entries + kFurthestAhead <= scc_tuning::narrow_entries.load(std::memory_order_relaxed))
    return strong_search<uint32_t>(n, rows.first(), rows.entries(), out, clock);
  return strong_search<uint64_t>(n, rows.first(), rows.entries(), out, clock);
}

uint32_t scc_tarjan(const adj_rows& rows, std::vector<node_score<uint32_t>>& out, const request_clock* clock) {
  return scc_tarjan(*packed_rows::pack(rows, row_part::out_entries), out, clock);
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
  count = static_cast<int>(scc_tarjan(*packed_rows_of(graph, rows, row_part::out_entries), out, &clock));
  return count;
}

}  // namespace vorn::graph::algorithms::community
