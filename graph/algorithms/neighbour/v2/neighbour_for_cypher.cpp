#include "graph/algorithms/neighbour/v2/neighbour_for_cypher.h"

#include <algorithm>

#include "common/kernel/src/db_time.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/search/khop.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::bad_window;
using algorithms::search::reachable_max;
using algorithms::search::step_check;

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::level_search;
using memdb::v2::kernels::reach_lists;

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

struct cypher_item {
  uint32_t node = 0;
  bool advance = false;  // joins the next frontier
  bool result = false;   // a result entry
};

struct cypher_policy {
  using item = cypher_item;
  const adjacency_view& v;
  hop_store& hops;
  const filter::condition_filter_v2* path;
  const filter::condition_filter_v2* end;
  uint32_t min_level;
  uint64_t limit;
  bool distinct;
  uint64_t results = 0;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item& i) noexcept { return i.advance; }

  template <class Emit>
  void step(uint32_t level, size_t, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    if (stopped != S_OK) return;
    const uint32_t c = v.others(side)[e];
    if (distinct && hops.get(c) != 0) return;
    if (path && step_check(path, v, u, side, e, c) != CHECK_PASS) return;
    bool advance;
    if (distinct) {
      if (hops.claim(c, level) != 0) return;
      advance = true;
    } else {
      advance = hops.exchange(c, level) != level;
    }
    const bool result = level >= min_level && (!end || step_check(end, v, u, side, e, c) == CHECK_PASS);
    if (advance || result) emit(item{c, advance, result});
  }
  // Between levels the walk answers to the request's clock and holds its level lists against the
  // memory limit: a repeating walk runs max_hop levels, whatever the graph's size.
  const reach_lists<item>& lists;
  tbb::tick_count clock_start;
  memory_charge charge;
  STATUS_ENUM stopped = S_OK;

  bool go_on(uint32_t level, const reach_lists<item>&) {
    for (size_t k = 0; k < lists.level_size(level); ++k) results += lists.level(level)[k].result;
    if (stopped == S_OK && db_time::is_thread_timeout(clock_start)) stopped = S_SERVER_TIMEOUT;
    if (stopped == S_OK && !charge.set(list_bytes(0))) stopped = S_OUT_OF_MEMORY;
    return stopped == S_OK && (limit == 0 || results < limit);
  }
  // A level adds at most one item per entry it walks: charged before it is built; when the limit
  // refuses, the level's steps record nothing.
  void before_level(bool parallel, uint64_t entries) {
    if (stopped == S_OK && !charge.set(list_bytes(entries))) stopped = S_OUT_OF_MEMORY;
    hops.prepare(parallel, entries);
  }
  uint64_t list_bytes(uint64_t more) const {
    const uint64_t items = std::max<uint64_t>(lists.items.capacity(), lists.items.size() + more);
    return items * sizeof(item) + (lists.begin.capacity() + 1) * sizeof(size_t);
  }
  // The claiming entry decides the end-node test: out entries of a level go first.
  bool sides_together() const noexcept { return false; }
};

// Heap bytes of the values read into the records: a tree node and two strings per property.
uint64_t values_bytes(const std::vector<node_entity_l1>& records) {
  constexpr uint64_t kEntry = 32 + 2 * sizeof(std::string);
  const auto heap = [](const std::string& t) { return t.capacity() > 15 ? t.capacity() + 1 : 0; };
  uint64_t n = 0;
  for (const node_entity_l1& r : records) {
    n += heap(r.type);
    for (const auto& [k, v] : r.props) n += kEntry + heap(k) + heap(v);
  }
  return n;
}

}  // namespace

neighbour_for_cypher::neighbour_for_cypher(memdb::graph_data_interface2* graph)
    : filter_owner(graph), end_node_filter_(std::make_unique<filter::condition_filter_v2>(graph)) {}

neighbour_for_cypher::~neighbour_for_cypher() = default;

STATUS_ENUM neighbour_for_cypher::query_neighbour(uint32_t start, int min_hop, int max_hop, int limit, bool distinct,
                                                  SearchDirectionType direction, const std::string& path_condition,
                                                  const std::string& end_node_condition,
                                                  std::vector<node_entity_l1>& out) {
  out.clear();
  if (!graph_ || start >= graph_->get_node_id_size() || graph_->get_node_type_i(start) >= EMPTY_TYPE)
    return S_INVALID_PARAMETER;
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  if (!path_condition.empty() && !filter_->sql_parser(path_condition)) return S_INVALID_PARAMETER;
  if (!end_node_condition.empty() && !end_node_filter_->sql_parser(end_node_condition)) return S_INVALID_PARAMETER;

  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  hop_store hops(v);
  reach_lists<cypher_item> lists;
  cypher_policy pol{v,
                    hops,
                    filter_->has_condition() ? filter_.get() : nullptr,
                    end_node_filter_->has_condition() ? end_node_filter_.get() : nullptr,
                    static_cast<uint32_t>(min_hop),
                    limit > 0 ? static_cast<uint64_t>(limit) : 0,
                    distinct,
                    0,
                    lists,
                    db_time::thread_start,
                    {},
                    S_OK};
  lists.items.push_back(cypher_item{start, true, false});
  // Distinct walks claim each node once, so no level past the node count can reach anything new;
  // the repeating walk goes on to max_hop.
  const uint32_t top = distinct ? reachable_max(max_hop, graph_->get_node_id_size()) : static_cast<uint32_t>(max_hop);
  level_search(v, direction, top, pol, lists);
  if (pol.stopped != S_OK) return pol.stopped;

  // The output is held against the limit too, with the walk's lists: the result ids, then the
  // records, then the values read into them.
  const uint64_t walked = pol.charge.bytes();
  size_t found = 0;
  for (size_t i = 1; i < lists.items.size(); ++i) found += lists.items[i].result;
  if (!pol.charge.set(walked + found * sizeof(uint32_t))) return S_OUT_OF_MEMORY;
  std::vector<uint32_t> ids;
  ids.reserve(found);
  for (size_t i = 1; i < lists.items.size(); ++i)
    if (lists.items[i].result) ids.push_back(lists.items[i].node);
  if (distinct) std::sort(ids.begin(), ids.end());
  if (limit > 0 && ids.size() > static_cast<size_t>(limit)) ids.resize(static_cast<size_t>(limit));

  const uint64_t with_ids = pol.charge.bytes();
  if (!pol.charge.set(with_ids + ids.size() * (sizeof(node_entity_l1) + sizeof(STATUS_ENUM)))) return S_OUT_OF_MEMORY;
  std::vector<node_entity_l1> records(ids.size());
  std::vector<STATUS_ENUM> status(ids.size(), S_OK);
  // Each record is a storage read: worth spreading over the workers from a few dozen on.
  const auto fill = [&](size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      records[i].id = ids[i];
      status[i] = graph_->get_node_s(ids[i], records[i].type, records[i].props);
    }
  };
  if (ids.size() < 64) {
    fill(0, ids.size());
  } else {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, ids.size(), 8),
                      [&](const tbb::blocked_range<size_t>& r) { fill(r.begin(), r.end()); });
  }
  for (STATUS_ENUM s : status)
    if (s != S_OK) return s;
  if (!pol.charge.set(pol.charge.bytes() + values_bytes(records))) return S_OUT_OF_MEMORY;
  out = std::move(records);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
