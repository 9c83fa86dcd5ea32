// Node tags: integer tags kept in memory per node (written to and read from memory images only).
// Every pass skips ids that are negative, beyond the node table, or of non-live records. A live node
// without a list of its own (added after the lists were switched on, or restored from an image with
// fewer lists) reads as untagged and gets a list when it is first tagged, so no operation runs past
// the lists.
#include <algorithm>
#include <set>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_for_each.h>

#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::memdb::v2 {

using vorn::global::load_type;

namespace {

bool live(const graph_db_rel_manager& rm, int64_t id) {
  return id >= 0 && static_cast<size_t>(id) < rm.all_node_i.size() &&
         load_type(rm.all_node_i.record(static_cast<size_t>(id))) < EMPTY_TYPE;
}

// The node's list, or null when it has none.
std::vector<int>* list_of(graph_db_rel_manager& rm, size_t id) {
  return rm.tag_list && id < rm.tag_list->size() ? &(*rm.tag_list)[id] : nullptr;
}

template <class Body>
void over_ids(size_t n, const Body& body) {
  if (n == 0) return;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) body(i);
  });
}

void remove_first_each(std::vector<int>& list, const std::vector<int>& tags) {
  for (int t : tags) {
    auto it = std::find(list.begin(), list.end(), t);
    if (it != list.end()) list.erase(it);
  }
}

}  // namespace

STATUS_ENUM graph_db::set_node_tag(int tag, const std::vector<int>& ids) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  auto& rm = rel_manager;
  if (!rm.tag_list) rm.enable_node_tag_list(true);
  // Every live node gets a list before the pass, so workers never grow the outer vector.
  if (rm.tag_list->size() < rm.node_id_size()) rm.tag_list->resize(rm.node_id_size());
  const std::set<int> distinct(ids.begin(), ids.end());
  tbb::parallel_for_each(distinct.begin(), distinct.end(), [&](int id) {
    if (!live(rm, id)) return;
    auto& list = (*rm.tag_list)[static_cast<size_t>(id)];
    if (std::find(list.begin(), list.end(), tag) == list.end()) list.push_back(tag);
  });
  return S_OK;
}

STATUS_ENUM graph_db::view_node_tag(std::map<int, int>& counts) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  auto& rm = rel_manager;
  if (!rm.tag_list) return S_OK;
  tbb::enumerable_thread_specific<std::map<int, int>> per_worker;
  over_ids(rm.node_id_size(), [&](size_t id) {
    const std::vector<int>* list = live(rm, static_cast<int64_t>(id)) ? list_of(rm, id) : nullptr;
    if (!list || list->empty()) return;
    auto& mine = per_worker.local();
    for (int t : *list) ++mine[t];
  });
  for (const auto& m : per_worker)
    for (const auto& [t, c] : m) counts[t] += c;
  return S_OK;
}

STATUS_ENUM graph_db::get_node_tag_with_ids(const std::vector<int>& ids, tag_map& result) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  auto& rm = rel_manager;
  // Each distinct id once, so no two workers write one entry.
  const std::set<int> distinct(ids.begin(), ids.end());
  tbb::parallel_for_each(distinct.begin(), distinct.end(), [&](int id) {
    if (!live(rm, id)) return;
    const std::vector<int>* list = list_of(rm, static_cast<size_t>(id));
    result[id] = list ? *list : std::vector<int>{};
  });
  return S_OK;
}

STATUS_ENUM graph_db::get_node_tag_with_tags(const std::vector<int>& tags, bool exact, tag_map& result) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  auto& rm = rel_manager;
  if (!rm.tag_list) {
    if (!tags.empty()) return S_OK;
    over_ids(rm.node_id_size(), [&](size_t id) {
      if (live(rm, static_cast<int64_t>(id))) result[static_cast<int>(id)] = std::vector<int>{};
    });
    return S_OK;
  }
  static const std::vector<int> none;
  over_ids(rm.node_id_size(), [&](size_t id) {
    if (!live(rm, static_cast<int64_t>(id))) return;
    const std::vector<int>* p = list_of(rm, id);
    const std::vector<int>& list = p ? *p : none;
    if (exact && list.size() != tags.size()) return;
    if (!tags.empty()) {
      if (list.empty()) return;
      for (int t : tags)
        if (std::find(list.begin(), list.end(), t) == list.end()) return;
    }
    result[static_cast<int>(id)] = list;
  });
  return S_OK;
}

STATUS_ENUM graph_db::remove_node_tag(const std::vector<int>& tags) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  auto& rm = rel_manager;
  if (!rm.tag_list) return S_OK;
  over_ids(rm.node_id_size(), [&](size_t id) {
    std::vector<int>* list = live(rm, static_cast<int64_t>(id)) ? list_of(rm, id) : nullptr;
    if (list && !list->empty()) remove_first_each(*list, tags);
  });
  return S_OK;
}

STATUS_ENUM graph_db::remove_node_tag_with_specific(const std::map<int, std::vector<int>>& tags_by_node) {
  const auto writing = enter_write();
  if (!writing) return writing.status;
  auto& rm = rel_manager;
  if (!rm.tag_list) return S_OK;
  tbb::parallel_for_each(
      tags_by_node.begin(), tags_by_node.end(), [&](const std::pair<const int, std::vector<int>>& e) {
        std::vector<int>* list = live(rm, e.first) ? list_of(rm, static_cast<size_t>(e.first)) : nullptr;
        if (list && !list->empty()) remove_first_each(*list, e.second);
      });
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
