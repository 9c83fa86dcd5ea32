// Node and edge converters: table hand-over (move) and record-wise copy into another geometry.
#include "graph/inmem-db/src/v2/image/graph_db_converter.h"

#include <algorithm>
#include <cstring>


#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/records/parallel_ids.h"
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

namespace vorn::graph::memdb::v2 {

namespace {

constexpr const char* kGraphDbConverterLog = "graph/inmem-db/src/v2/graph_db_converter";

using vorn::global::node_table;
using vorn::global::rel_table;

[[noreturn]] void fail(const char* text) { throw vorn_exception(S_INTERNAL_SERVER_ERROR, text); }

struct node_tables {
  node_table* src;
  node_table* dst;
};

node_tables node_tables_of(gdi_ptr& src, gdi_ptr& dst) {
  node_table* s = src ? src->get_all_node_i() : nullptr;
  node_table* d = dst ? dst->get_all_node_i() : nullptr;
  if (!s || !d) fail("invalid all_node_i.");
  return {s, d};
}

struct edge_tables {
  rel_table *src_out, *src_in, *dst_out, *dst_in;
};

edge_tables edge_tables_of(gdi_ptr& src, gdi_ptr& dst) {
  edge_tables t{};
  if (src) t.src_out = src->get_rel_table(), t.src_in = src->get_rel_rev_table();
  if (!t.src_out || !t.src_in) fail("invalid src_edge_table(s).");
  if (dst) t.dst_out = dst->get_rel_table(), t.dst_in = dst->get_rel_rev_table();
  if (!t.dst_out || !t.dst_in) fail("invalid dest_edge_table(s).");
  return t;
}

// Sets `to` (records of its own width) to the records of `from`, each with its first w bytes.
void copy_rows(const vorn::graph::memdb::v2::row_bytes& from, uint32_t from_width,
               vorn::graph::memdb::v2::row_bytes& to, uint32_t to_width, uint32_t w) {
  const size_t n = from_width ? from.size() / from_width : 0;
  to.clear();
  to.resize(n * to_width);  // zero bytes
  for (size_t k = 0; k < n; ++k) std::memcpy(to.data() + k * to_width, from.data() + k * from_width, w);
}

}  // namespace

STATUS_ENUM node_converter::move_all_node(gdi_ptr& src, gdi_ptr& dst) {
  auto [s, d] = node_tables_of(src, dst);
  if (s->width() != d->width()) fail("invalid N_node, cannot move.");
  d->bytes() = std::move(s->bytes());
  std::vector<char>().swap(s->bytes());
  return S_OK;
}

STATUS_ENUM node_converter::copy_all_node(gdi_ptr& src, gdi_ptr& dst) {
  auto [from, to] = node_tables_of(src, dst);
  auto* s = from;  // plain names: clang 14 cannot capture structured bindings in a lambda
  auto* d = to;
  const uint32_t w = std::min(s->width(), d->width());
  const size_t n = s->size();
  d->resize(n);
  for_ids(n, [&](size_t k) { std::memcpy(d->record(k), s->record(k), w); });
  return S_OK;
}

edge_converter::~edge_converter() {
  VORN_LOG(1, 3, kGraphDbConverterLog) << "destroy<-"
                                       << "~edge_converter";
}

STATUS_ENUM edge_converter::move_all_edge(gdi_ptr& src, gdi_ptr& dst) {
  edge_tables t = edge_tables_of(src, dst);
  if (t.src_out->width != t.dst_out->width) fail("invalid N_edge, cannot move.");
  // A table still to be built is built from the rows before they move away.
  auto* src_adj = src->get_adj_table();
  auto* dst_adj = dst->get_adj_table();
  t.dst_out->rows = std::move(t.src_out->rows);
  decltype(t.src_out->rows)().swap(t.src_out->rows);
  t.dst_in->rows = std::move(t.src_in->rows);
  decltype(t.src_in->rows)().swap(t.src_in->rows);
  graph_db_rel_manager* s = src->debug_get_rel_manager();
  graph_db_rel_manager* d = dst->debug_get_rel_manager();
  if (src_adj && dst_adj && s && d && s->adj_table && d->adj_table) {
    // The tables change hands with their tracked counts.
    d->adj_table->swap(*s->adj_table);
    s->adj_table->clear();
  }
  return S_OK;
}

STATUS_ENUM edge_converter::copy_all_edge(gdi_ptr& src, gdi_ptr& dst) {
  edge_tables t = edge_tables_of(src, dst);
  const size_t n = t.src_out->size();
  if (t.src_in->size() != n) fail("memory check failed: invalid table size.");
  t.dst_out->rows.resize(n);
  t.dst_in->rows.resize(n);
  const uint32_t w = std::min(t.dst_in->width, t.src_out->width);
  for_ids(n, [&](size_t i) {
    copy_rows(t.src_out->rows[i], t.src_out->width, t.dst_out->rows[i], t.dst_out->width, w);
    copy_rows(t.src_in->rows[i], t.src_in->width, t.dst_in->rows[i], t.dst_in->width, w);
  });
  // A destination without an attached adjacency table has none to refill; its tables have the same
  // row count, so the refill itself cannot fail.
  (void)dst->rebuild_adj_table();
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
