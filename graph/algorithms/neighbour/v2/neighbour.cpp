// The k-hop modes of neighbour and neighbour_condition: their checks, in each class's order, and
// the shapes of their outputs, over one khop_search.
#include "graph/algorithms/neighbour/v2/neighbour.h"

#include <bit>
#include <cstddef>
#include <iterator>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/kernels/thread_space.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::bad_window;
using algorithms::search::khop_item;
using algorithms::search::khop_request;
using algorithms::search::khop_search;
using algorithms::search::one_hop_neighbours;
using algorithms::search::reachable_max;
using algorithms::search::window_size;

using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::for_range;
using memdb::v2::kernels::reach_lists;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;
using memdb::v2::kernels::thread_space;

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

bool live_start(memdb::graph_data_interface2& g, uint32_t start) {
  return start < g.get_node_id_size() && g.get_node_type_i(start) < EMPTY_TYPE;
}

// One search of a mode: its window in levels and what it reached.
struct khop_run {
  uint32_t min_level = 1;
  size_t window = 1;  // entries of the per-level output
  reach_lists<khop_item> lists;

  // Items of window entry k (empty past the levels built).
  const khop_item* level_items(size_t k, size_t& n) const noexcept {
    const size_t h = min_level + k;
    n = h < lists.levels() ? lists.level_size(h) : 0;
    return n ? lists.level(h) : nullptr;
  }
  uint64_t reached() const noexcept { return lists.items.size() - 1; }
};

// The plain class's one-hop lists: directions 0 and 1 with max_hop 1 take the start's distinct
// neighbours on that side, ascending.
bool plain_one_hop(const adjacency_view& v, uint32_t start, int dir, int max_hop) {
  return max_hop == 1 && (dir == SearchIn || dir == SearchOut) && start < v.node_count();
}

bool no_entries(const adjacency_view& v, uint32_t start) {
  return start >= v.node_count() || (v.degree(side_out, start) == 0 && v.degree(side_in, start) == 0);
}

// Runs the search of a mode whose checks have passed, into run (its lists are reused).
void run_khop(memdb::graph_data_interface2& g, const adjacency_view& v, uint32_t start, int min_hop, int max_hop,
              int dir, const filter::condition_filter_v2* f, uint64_t limit, bool parents, khop_run& run) {
  const uint64_t n = g.get_node_id_size();
  run.min_level = static_cast<uint32_t>(min_hop);
  run.window = window_size(min_hop, max_hop, n);
  khop_request r;
  r.start = start;
  r.max_level = reachable_max(max_hop, n);
  r.direction = dir;
  r.filter = f;
  r.limit = limit;
  r.parents = parents;
  khop_search(v, r, run.lists);
}

khop_run run_khop(memdb::graph_data_interface2& g, const adjacency_view& v, uint32_t start, int min_hop, int max_hop,
                  int dir, const filter::condition_filter_v2* f, uint64_t limit, bool parents) {
  khop_run run;
  run_khop(g, v, start, min_hop, max_hop, dir, f, limit, parents, run);
  return run;
}

// The plain modes' runs are kept per thread between queries: a k-hop search of a large reach lists
// hundreds of thousands of items, and taking fresh memory for them on every query costs more than
// the copy out of them (the pages are touched for the first time again), and swings with whatever
// the allocator holds at that moment. Lists that grew past 4M items (32 MiB) are given back after
// the query.
void trim_run(khop_run& run) {
  if (run.lists.items.capacity() > (size_t{1} << 22)) run.lists = {};
}

using run_hold = thread_space<khop_run, trim_run>;

// Starts run over with only the start in level 0 (window and levels as given).
void restart(khop_run& run, uint32_t start, uint32_t min_level, size_t window) {
  run.min_level = min_level;
  run.window = window;
  run.lists.items.assign(1, khop_item{start, 0});
  run.lists.begin.assign(1, 0);
  run.lists.close_level();
}

// Makes run hold the plain one-hop list as its level 1.
void one_hop_run(const adjacency_view& v, uint32_t start, int dir, uint64_t limit, khop_run& run) {
  restart(run, start, 1, 1);
  std::vector<uint32_t> ids = one_hop_neighbours(v, start, dir);
  if (limit > 0 && ids.size() > limit) ids.resize(limit);
  for (uint32_t id : ids) run.lists.items.push_back(khop_item{id, 0});
  run.lists.close_level();
}

// Makes run empty: the window's entries and nothing reached.
void empty_run(uint32_t start, int min_hop, int max_hop, uint64_t n, khop_run& run) {
  restart(run, start, static_cast<uint32_t>(min_hop), window_size(min_hop, max_hop, n));
}

// Reads the node ids of a run of items.
struct node_iterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = uint32_t;
  using difference_type = std::ptrdiff_t;
  using pointer = const uint32_t*;
  using reference = const uint32_t&;
  const khop_item* at = nullptr;
  const uint32_t& operator*() const noexcept { return at->node; }
  node_iterator& operator++() noexcept {
    ++at;
    return *this;
  }
  node_iterator operator++(int) noexcept { return node_iterator{at++}; }
  bool operator==(const node_iterator&) const = default;
};

void write_lists(const khop_run& run, memdb::level_lists& out, uint64_t limit) {
  out.clear();
  out.grow_by(run.window);
  std::vector<size_t> keep(run.window);
  for (size_t k = 0; k < run.window; ++k) run.level_items(k, keep[k]);
  // The cut: the deepest non-empty list loses what the total holds beyond the limit.
  if (limit > 0 && run.reached() > limit) {
    uint64_t over = run.reached() - limit;
    for (size_t k = run.window; k-- > 0;)
      if (keep[k] != 0) {
        keep[k] -= static_cast<size_t>(std::min<uint64_t>(over, keep[k]));
        break;
      }
  }
  for (size_t k = 0; k < run.window; ++k) {
    size_t n = 0;
    const khop_item* items = run.level_items(k, n);
    if (keep[k] == 0) continue;
    // The level's ids straight into the output, without a copy in between, into storage taken at
    // once (in one block when the list is empty) rather than segment by growing segment.
    out[k].reserve(keep[k]);
    out[k].grow_by(node_iterator{items}, node_iterator{items + keep[k]});
  }
}

void write_maps(const khop_run& run, memdb::level_maps& out) {
  out.clear();
  out.grow_by(run.window);
  for (size_t k = 0; k < run.window; ++k) {
    size_t n = 0;
    const khop_item* items = run.level_items(k, n);
    auto& map = out[k];
    for_range(n, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) map[run.lists.items[items[i].from].node].push_back(items[i].node);
    });
  }
}

void write_counts(const khop_run& run, count_list& out) {
  out.clear();
  out.grow_by(run.window, 0);
  for (size_t k = 0; k < run.window; ++k) {
    size_t n = 0;
    run.level_items(k, n);
    out[k] = n;
  }
}

// The plain class's road to a run: the adjacency table must be attached; a start without any
// entry reaches nothing; one-hop lists for directions 0 and 1 with max_hop 1.
STATUS_ENUM plain_run(memdb::graph_data_interface2& g, uint32_t start, int min_hop, int max_hop, int dir,
                      uint64_t limit, bool parents, khop_run& run, bool& one_hop) {
  if (!g.has_adj_table()) return S_MEMORY_DATA_NOT_LOADED;
  const adjacency_view_ref ref = adjacency_view_of(g);
  const adjacency_view& v = *ref;
  one_hop = false;
  if (no_entries(v, start)) {
    empty_run(start, min_hop, max_hop, g.get_node_id_size(), run);
  } else if (plain_one_hop(v, start, dir, max_hop)) {
    one_hop_run(v, start, dir, limit, run);
    one_hop = true;
  } else {
    run_khop(g, v, start, min_hop, max_hop, dir, nullptr, limit, parents, run);
  }
  return S_OK;
}

STATUS_ENUM plain_checks(memdb::graph_data_interface2* g, uint32_t start, int min_hop, int max_hop) {
  if (!g || !live_start(*g, start)) return S_NODE_NOT_EXIST;
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  return S_OK;
}

STATUS_ENUM condition_checks(memdb::graph_data_interface2* g, filter::condition_filter_v2& f, uint32_t start,
                             int min_hop, int max_hop, const std::string& condition) {
  if (!g || !live_start(*g, start)) return S_INVALID_PARAMETER;
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  if (!f.sql_parser(condition)) return S_INVALID_PARAMETER;
  return S_OK;
}

khop_run condition_run(memdb::graph_data_interface2& g, const filter::condition_filter_v2& f, uint32_t start,
                       int min_hop, int max_hop, int dir, uint64_t limit, bool parents) {
  const adjacency_view_ref ref = adjacency_view_of(g);
  return run_khop(g, *ref, start, min_hop, max_hop, dir, &f, limit, parents);
}

}  // namespace

// ---- neighbour ------------------------------------------------------------------------------

STATUS_ENUM neighbour::query_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                       memdb::level_maps& out) {
  out.clear();
  if (STATUS_ENUM s = plain_checks(graph_, start, min_hop, max_hop)) return s;
  run_hold hold;
  khop_run& run = *hold;
  bool one_hop = false;
  if (STATUS_ENUM s = plain_run(*graph_, start, min_hop, max_hop, direction, 0, true, run, one_hop)) return s;
  write_maps(run, out);
  // The one-hop list sits under the start node, also when it is empty.
  if (one_hop) out[0][start];
  return S_OK;
}

STATUS_ENUM neighbour::query_simple_neighbour(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                              memdb::level_lists& out) {
  out.clear();
  if (STATUS_ENUM s = plain_checks(graph_, start, min_hop, max_hop)) return s;
  run_hold hold;
  khop_run& run = *hold;
  bool one_hop = false;
  if (STATUS_ENUM s = plain_run(*graph_, start, min_hop, max_hop, direction, 0, false, run, one_hop)) return s;
  write_lists(run, out, 0);
  return S_OK;
}

STATUS_ENUM neighbour::query_simple_neighbour_limit(uint32_t start, int min_hop, int max_hop,
                                                    SearchDirectionType direction, int limit,
                                                    memdb::level_lists& out) {
  out.clear();
  if (STATUS_ENUM s = plain_checks(graph_, start, min_hop, max_hop)) return s;
  const uint64_t cap = limit < 1 ? 0 : static_cast<uint64_t>(limit);
  run_hold hold;
  khop_run& run = *hold;
  bool one_hop = false;
  if (STATUS_ENUM s = plain_run(*graph_, start, min_hop, max_hop, direction, cap, false, run, one_hop)) return s;
  write_lists(run, out, cap);
  return S_OK;
}

STATUS_ENUM neighbour::query_neighbour_count(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                             count_list& out) {
  out.clear();
  if (STATUS_ENUM s = plain_checks(graph_, start, min_hop, max_hop)) return s;
  run_hold hold;
  khop_run& run = *hold;
  bool one_hop = false;
  if (STATUS_ENUM s = plain_run(*graph_, start, min_hop, max_hop, direction, 0, false, run, one_hop)) return s;
  write_counts(run, out);
  return S_OK;
}

// ---- neighbour_condition --------------------------------------------------------------------

STATUS_ENUM neighbour_condition::query_neighbour(uint32_t start, int min_hop, int max_hop,
                                                 SearchDirectionType direction, const std::string& condition,
                                                 memdb::level_maps& out) {
  out.clear();
  if (STATUS_ENUM s = condition_checks(graph_, *filter_, start, min_hop, max_hop, condition)) return s;
  write_maps(condition_run(*graph_, *filter_, start, min_hop, max_hop, direction, 0, true), out);
  return S_OK;
}

STATUS_ENUM neighbour_condition::query_simple_neighbour(uint32_t start, int min_hop, int max_hop,
                                                        SearchDirectionType direction, const std::string& condition,
                                                        memdb::level_lists& out) {
  out.clear();
  if (STATUS_ENUM s = condition_checks(graph_, *filter_, start, min_hop, max_hop, condition)) return s;
  write_lists(condition_run(*graph_, *filter_, start, min_hop, max_hop, direction, 0, false), out, 0);
  return S_OK;
}

STATUS_ENUM neighbour_condition::query_simple_neighbour_limit(uint32_t start, int min_hop, int max_hop,
                                                              SearchDirectionType direction,
                                                              const std::string& condition, int limit,
                                                              memdb::level_lists& out) {
  out.clear();
  if (limit < 1) return S_INVALID_PARAMETER;
  if (STATUS_ENUM s = condition_checks(graph_, *filter_, start, min_hop, max_hop, condition)) return s;
  const uint64_t cap = static_cast<uint64_t>(limit);
  write_lists(condition_run(*graph_, *filter_, start, min_hop, max_hop, direction, cap, false), out, cap);
  return S_OK;
}

STATUS_ENUM neighbour_condition::query_neighbour_count(uint32_t start, int min_hop, int max_hop,
                                                       SearchDirectionType direction, const std::string& condition,
                                                       count_list& out) {
  out.clear();
  if (STATUS_ENUM s = condition_checks(graph_, *filter_, start, min_hop, max_hop, condition)) return s;
  write_counts(condition_run(*graph_, *filter_, start, min_hop, max_hop, direction, 0, false), out);
  return S_OK;
}

// ---- flattening -------------------------------------------------------------------------------

void flatten_levels(const memdb::level_lists& levels, std::vector<uint32_t>& flat) {
  flat.clear();
  size_t total = 0;
  for (const auto& l : levels) total += l.size();
  flat.reserve(total);
  // A concurrent list keeps its elements in blocks of adjacent ones, [0, 2), [2, 4), [4, 8), ...
  // (or fewer, larger blocks at its start): each block is copied at once where its first and last
  // elements lie that far apart, element by element otherwise.
  for (const auto& l : levels) {
    const size_t n = l.size();
    for (size_t i = 0; i < n;) {
      const size_t end = std::min(n, i < 2 ? size_t{2} : size_t{1} << std::bit_width(i));
      const uint32_t* first = &l[i];
      if (&l[end - 1] == first + (end - 1 - i)) {
        flat.insert(flat.end(), first, first + (end - i));
      } else {
        for (size_t k = i; k < end; ++k) flat.push_back(l[k]);
      }
      i = end;
    }
  }
}

}  // namespace vorn::graph::algorithms::neighbour
