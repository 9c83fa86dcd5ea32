// Node id scans: by degree window (optionally of some node types), by type over a window of ids,
// and by type between two ids. All three run the blocked filter of node_id_filter.h, so every scan
// returns its ids ascending and the same for any number of workers.
#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/columns/graph_db_columns_common.h"
#include "graph/inmem-db/src/v2/store/node_id_filter.h"

namespace vorn::graph::memdb::v2 {

// Nodes whose number of records in the in-table (dir 0) or the out-table (dir 1) lies in
// [min_degree, max_degree]; with types given, only nodes of those types. Without types every live
// node is tested; empty records are never listed.
STATUS_ENUM graph_db::get_node_i(const std::vector<uint8_t>* types, std::vector<uint32_t>& ids, uint64_t min_degree,
                                 uint64_t max_degree, SearchDirectionType dir) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (min_degree > max_degree) return S_INVALID_PARAMETER;
  const rel_table* edges = dir == SearchIn ? &rel_manager.rel_rev_table
                           : dir == SearchOut ? &rel_manager.rel_table
                                              : nullptr;
  if (edges == nullptr) return S_UNSUPPORTED;
  const bool any = types == nullptr || types->empty();
  type_set wanted;
  if (!any)
    for (uint8_t t : *types) wanted.set(t);
  const auto& table = rel_manager.all_node_i;
  const auto res = filter_node_ids(0, table.size(), [&](uint32_t id) {
    const uint8_t t = table.record(id)[0];
    if (any ? t >= EMPTY_TYPE : !wanted.test(t)) return false;
    // A node without a row (a table restored shorter than the node table) has no edges.
    const uint64_t d = id < edges->size() ? edges->row_size(id) : 0;
    return d >= min_degree && d <= max_degree;
  }, ids);
  VORN_LOG(1, 3, kSource) << string_util::str_format("lock times: 0, runs: %zu, ids: %zu", res.runs, res.total);
  return S_OK;
}

// Nodes of one type among [start, start + count) clipped to the table (type 254 lists empty records).
STATUS_ENUM graph_db::get_node_i(uint8_t type, std::vector<uint32_t>& ids, uint32_t start, uint64_t count) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const auto& table = rel_manager.all_node_i;
  const size_t records = table.size();
  if (start >= records || count == 0) return S_INVALID_PARAMETER;
  const size_t end = start + static_cast<size_t>(std::min<uint64_t>(count, records - start));
  filter_node_ids(start, end, [&](uint32_t id) { return table.record(id)[0] == type; }, ids);
  return S_OK;
}

// Nodes of one type among [from, to], `to` lowered to the last record; ascending.
STATUS_ENUM graph_db::get_node_i(uint32_t from, uint32_t to, uint8_t type, std::vector<uint32_t>& ids) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  const auto& table = rel_manager.all_node_i;
  const size_t records = table.size();
  if (records == 0) return S_INVALID_PARAMETER;
  const size_t last = std::min<size_t>(to, records - 1);
  if (last < from) return S_INVALID_PARAMETER;
  filter_node_ids(from, last + 1, [&](uint32_t id) { return table.record(id)[0] == type; }, ids);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
