// The whole-type edge order (see edge_type_order.h) and the graph operation that lists it.
#include "graph/inmem-db/src/v2/store/edge_type_order.h"

#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

edge_type_order::edge_type_order(const global::rel_table& out, uint8_t type) : out_(&out), type_(type) {
  const size_t blocks = blocks_of(out);
  first_.assign(blocks, 0);
  const uint32_t w = out.width;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b < r.end(); ++b) {
      uint64_t c = 0;
      for (size_t n = block_begin(b), end = block_end(b); n < end; ++n) {
        prefetch_row(out, n, end);
        const auto& row = out.rows[n];
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(row.data());
        const uint8_t* stop = rec + (row.size() / w) * w;
        for (; rec < stop; rec += w) c += rec[0] == type;
      }
      first_[b] = c;
    }
  });
  scan();
}

void list_edge_keys(const global::rel_table& out, uint8_t type, std::vector<edge_id_basic>& ids) {
  const edge_type_order order(out, type);
  ids.resize(order.total());
  order.parallel_blocks([&](size_t b) {
    order.walk_block(b, [&](uint32_t start, const uint8_t* rec, uint64_t e) { ids[e] = out_record_key(start, rec); });
  });
}

std::vector<edge_id_basic> serial_edge_keys(const global::rel_table& out, uint8_t type) {
  std::vector<edge_id_basic> keys;
  for (size_t n = 0; n < out.size(); ++n)
    for (size_t k = 0; k < out.row_size(n); ++k) {
      const uint8_t* rec = out.record(n, k);
      if (rec[0] == type) keys.push_back(out_record_key(static_cast<uint32_t>(n), rec));
    }
  return keys;
}

// Keys of one edge type in the whole-type order. A type id that is never a live type (254 marks
// empty records) lists nothing.
STATUS_ENUM graph_db::get_edge_id(std::vector<edge_id_basic>& ids, uint8_t type) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  if (type >= EMPTY_TYPE) {
    ids.clear();
    return S_OK;
  }
  list_edge_keys(rel_manager.rel_table, type, ids);
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
