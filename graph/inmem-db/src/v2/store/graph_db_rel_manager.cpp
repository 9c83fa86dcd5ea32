// Relation-table manager: single node and edge maintenance, black list and tag lists, adjacency
// rebuild, statistics, and the marking / cleanup / rollback passes of a type drop.
#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"
#include "graph/inmem-db/src/v2/store/table_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/tick_count.h>

#include "bedrock/log.h"
#include "bedrock/string_util.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/store/catalogue_link.h"
#include "graph/inmem-db/src/v2/records/parallel_ids.h"
#include "graph/inmem-db/src/v2/store/thread_lists.h"

namespace vorn::graph::memdb::v2 {

using vorn::global::load_type;
using vorn::global::node_i_ref;
using vorn::global::rel_entity_ref;
using vorn::global::store_type;

namespace {

constexpr const char* kGraphDbRelManagerLog = "graph/inmem-db/src/v2/graph_db_rel_manager";
constexpr int kModule = 3;

// Makes room for one more record of `width` bytes in a row, growing by doubling from a first
// capacity of four records (most rows of a skewed graph are short; this skips the tiny steps).
void reserve_one(vorn::graph::memdb::v2::row_bytes& row, uint32_t width) {
  const size_t need = row.size() + width;
  if (need > row.capacity()) row.reserve(std::max({2 * row.capacity(), need, size_t{4} * width}));
}

// Largest type id (<= 253) of a list of schemas, plus one; 0 for none.
size_t type_span(const std::vector<entity_schema_s>& types) {
  size_t n = 0;
  for (const auto& t : types)
    if (t.type_i < EMPTY_TYPE) n = std::max<size_t>(n, size_t{t.type_i} + 1);
  return n;
}

std::string type_name_of(const std::vector<entity_schema_s>& types, uint8_t id) {
  for (const auto& t : types)
    if (t.type_i == id) return t.type;
  return "unknown";
}

}  // namespace

graph_db_rel_manager::graph_db_rel_manager(uint32_t node_width, uint32_t edge_width, const db_manager* d)
    : rel_table(edge_width), rel_rev_table(edge_width), all_node_i(node_width), dbm(d) {}

// Members are destroyed in reverse order: community cache, node table, in-table, out-table. The
// tables' charge goes first.
graph_db_rel_manager::~graph_db_rel_manager() { forget(*this); }

// ---------------------------------------------------------------------------------------------
// Memory held by the tables

namespace {

uint64_t grown(uint64_t capacity, uint64_t n) { return n <= capacity ? capacity : std::max(2 * capacity, n); }

// The charges of the live managers, by address.
struct table_charges {
  std::mutex mu;
  std::unordered_map<const graph_db_rel_manager*, std::unique_ptr<memory_charge>> by_manager;

  memory_charge& of(const graph_db_rel_manager& rel) {
    std::lock_guard<std::mutex> lock(mu);
    auto& c = by_manager[&rel];
    if (!c) c = std::make_unique<memory_charge>();
    return *c;
  }
};

table_charges& charges() {
  static table_charges* all = new table_charges();  // outlives every manager
  return *all;
}

}  // namespace

void make_room(graph_db_rel_manager& rel, uint64_t n) {
  const uint64_t nodes = grown(rel.all_node_i.capacity(), n) * rel.all_node_i.width();
  const uint64_t heads = (grown(rel.rel_table.rows.capacity(), n) + grown(rel.rel_rev_table.rows.capacity(), n)) *
                         sizeof(vorn::graph::memdb::v2::row_bytes);
  memory_charge& c = charges().of(rel);
  if (nodes + heads > c.bytes() && !c.set(nodes + heads)) throw std::bad_alloc();
}

void settle(graph_db_rel_manager& rel) noexcept {
  const uint64_t nodes = uint64_t{rel.all_node_i.capacity()} * rel.all_node_i.width();
  const uint64_t heads = (uint64_t{rel.rel_table.rows.capacity()} + rel.rel_rev_table.rows.capacity()) *
                         sizeof(vorn::graph::memdb::v2::row_bytes);
  try {
    (void)charges().of(rel).set(nodes + heads);  // a decrease is always granted; a growth has happened
  } catch (...) {
    // The registry could not take the entry: the tables stay uncounted.
  }
}

uint64_t table_bytes_held(const graph_db_rel_manager& rel) noexcept {
  table_charges& all = charges();
  std::lock_guard<std::mutex> lock(all.mu);
  auto it = all.by_manager.find(&rel);
  return it == all.by_manager.end() ? 0 : it->second->bytes();
}

void forget(const graph_db_rel_manager& rel) noexcept {
  table_charges& all = charges();
  std::lock_guard<std::mutex> lock(all.mu);
  all.by_manager.erase(&rel);
}

// ---------------------------------------------------------------------------------------------
// Node and edge maintenance

void graph_db_rel_manager::reserve_node_id(uint64_t n) {
  if (all_node_i.capacity() > n) return;
  const growth_settings g = catalogue_growth(dbm);
  if (n < static_cast<uint64_t>(std::max(g.threshold, 0))) return;
  uint64_t c = std::min<uint64_t>(n + static_cast<uint64_t>(std::max(g.block, 0)), MAX_NODE_ID);
  c = std::max(c, n);
  make_room(*this, c);
  all_node_i.reserve(c);
  rel_table.rows.reserve(c);
  rel_rev_table.rows.reserve(c);
  settle(*this);
}

STATUS_ENUM graph_db_rel_manager::add_node(uint32_t id, const void* record) {
  const uint32_t i = id & NODE_ID_MASK;
  if (i < all_node_i.size() && all_node_i.record(i)[0] < EMPTY_TYPE) return S_NODE_EXIST;
  reserve_node_id(uint64_t{i} + 1);
  const size_t n = size_t{i} + 1;
  if (all_node_i.size() < n) {
    // Grow all three tables or none: a failed allocation shrinks back what had grown.
    const size_t old_nodes = all_node_i.size();
    const size_t old_out = rel_table.rows.size();
    const size_t old_in = rel_rev_table.rows.size();
    make_room(*this, n);
    try {
      if (rel_table.rows.size() < n) rel_table.rows.resize(n);
      if (rel_rev_table.rows.size() < n) rel_rev_table.rows.resize(n);
      all_node_i.resize(n);
    } catch (...) {
      rel_table.rows.resize(old_out);
      rel_rev_table.rows.resize(old_in);
      all_node_i.resize(old_nodes);
      settle(*this);
      throw;
    }
    settle(*this);
  }
  // The black list and tag lists cover every node id, so later tag and black-list operations on
  // this node never run past them.
  if (black_list && black_list->size() < (n + 7) / 8) black_list->resize((n + 7) / 8, 0);
  if (tag_list && tag_list->size() < n) tag_list->resize(n);
  std::memcpy(all_node_i.record(i), record, all_node_i.width());
  if (all_node_size != COUNT_NOT_KEPT) ++all_node_size;
  return S_OK;
}

STATUS_ENUM graph_db_rel_manager::remove_node(uint32_t id) {
  const uint32_t i = id & NODE_ID_MASK;
  if (i >= all_node_i.size()) return S_NOT_FOUND;
  uint8_t* rec = all_node_i.record(i);
  const bool was_live = rec[0] < EMPTY_TYPE;
  rec[0] = EMPTY_TYPE;
  if (i < rel_table.size()) {
    auto out = rel_table.row(i);
    for (size_t k = 0; k < out.size(); ++k) {
      const uint32_t o = out[k].other_id();
      if (o == i || o >= rel_rev_table.size()) continue;
      rel_rev_table.row(o).erase_if([i](const uint8_t* r) {
        return reinterpret_cast<const rel_entity_ref*>(r)->other() == i;
      });
    }
    if (all_edge_size != COUNT_NOT_KEPT) all_edge_size -= std::min<uint64_t>(all_edge_size, out.size());
    rel_table.rows[i].clear();
  }
  if (i < rel_rev_table.size()) {
    auto in = rel_rev_table.row(i);
    for (size_t k = 0; k < in.size(); ++k) {
      const uint32_t o = in[k].other();
      if (o == i || o >= rel_table.size()) continue;
      const size_t removed = rel_table.row(o).erase_if([i](const uint8_t* r) {
        return reinterpret_cast<const rel_entity_ref*>(r)->other_id() == i;
      });
      if (all_edge_size != COUNT_NOT_KEPT) all_edge_size -= std::min<uint64_t>(all_edge_size, removed);
    }
    rel_rev_table.rows[i].clear();
  }
  if (was_live && all_node_size != COUNT_NOT_KEPT && all_node_size > 0) --all_node_size;
  if (tag_list && i < tag_list->size()) (*tag_list)[i].clear();
  return S_OK;
}

void graph_db_rel_manager::remove_edge(const edge_id_basic& edge, uint8_t type, uint64_t* remaining) {
  const uint32_t s = edge.start_id & NODE_ID_MASK;
  const uint32_t e = edge.end_id & NODE_ID_MASK;
  const uint16_t r = edge.rel_id;
  if (s < rel_table.size()) {
    rel_table.row(s).erase_if([&](const uint8_t* p) {
      const auto* rec = reinterpret_cast<const rel_entity_ref*>(p);
      if (rec->other_id() != e) return false;
      if (rec->type_i == type && rec->rel_id() == r) return true;
      if (remaining) ++*remaining;
      return false;
    });
  }
  if (all_edge_size != COUNT_NOT_KEPT && all_edge_size > 0) --all_edge_size;
  if (e < rel_rev_table.size()) {
    rel_rev_table.row(e).erase_if([&](const uint8_t* p) {
      const auto* rec = reinterpret_cast<const rel_entity_ref*>(p);
      return rec->other() == s && rec->type_i == type && rec->rel_id() == r;
    });
  }
}

void graph_db_rel_manager::append_edge(uint32_t start, uint32_t end, uint8_t type, uint16_t rel,
                                       const uint8_t* slot) {
  const uint32_t s = start & NODE_ID_MASK;
  const uint32_t e = end & NODE_ID_MASK;
  const uint32_t w = rel_table.width;
  auto& out = rel_table.rows[s];
  auto& in = rel_rev_table.rows[e];
  // Reserve both rows first so that the two appends below cannot fail half-way; each record is
  // assembled once on the stack and copied in (no zero fill of the new bytes).
  reserve_one(out, w);
  reserve_one(in, w);
  uint8_t rec[7 + 64 + 1];
  std::vector<uint8_t> big;
  uint8_t* buf = rec;
  if (w > sizeof rec) {
    big.resize(w);
    buf = big.data();
  }
  rel_entity_ref::write(buf, w, type, rel, e | NODE_ID_FLAG, slot);
  out.append(buf, w);
  std::memcpy(buf + 3, &s, 4);
  in.append(buf, w);
  if (all_edge_size != COUNT_NOT_KEPT) ++all_edge_size;
}

uint8_t* graph_db_rel_manager::find_out_record(uint32_t start, uint32_t end, uint8_t type, uint16_t rel) {
  const uint32_t e = end & NODE_ID_MASK;
  auto row = rel_table.row(start & NODE_ID_MASK);
  for (size_t k = 0; k < row.size(); ++k) {
    const auto& r = row[k];
    if (r.type_i == type && r.rel_id() == rel && r.other_id() == e) return row.record(k);
  }
  return nullptr;
}

uint8_t* graph_db_rel_manager::find_in_record(uint32_t start, uint32_t end, uint8_t type, uint16_t rel) {
  const uint32_t s = start & NODE_ID_MASK;
  auto row = rel_rev_table.row(end & NODE_ID_MASK);
  for (size_t k = 0; k < row.size(); ++k) {
    const auto& r = row[k];
    if (r.type_i == type && r.rel_id() == rel && r.other() == s) return row.record(k);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Black list and tag lists

void graph_db_rel_manager::enable_node_black_list(bool on) {
  if (!on) {
    black_list.reset();
    return;
  }
  const size_t want = (all_node_i.size() + 7) / 8;
  if (black_list) black_list->resize(want, 0);
  else black_list = std::make_unique<std::vector<uint8_t>>(want, 0);
}

void graph_db_rel_manager::enable_node_tag_list(bool on) {
  if (!on) {
    tag_list.reset();
    return;
  }
  if (!tag_list) tag_list = std::make_unique<std::vector<std::vector<int>>>(all_node_i.size());
  else tag_list->resize(all_node_i.size());
}

void graph_db_rel_manager::set_black_bit(uint32_t id) {
  if (!black_list) black_list = std::make_unique<std::vector<uint8_t>>();
  const size_t byte = id >> 3;
  if (black_list->size() <= byte) black_list->resize(byte + 1, 0);
  (*black_list)[byte] |= static_cast<uint8_t>(1u << (id & 7));
}

bool graph_db_rel_manager::black_bit(uint32_t id) const noexcept {
  const size_t byte = id >> 3;
  return black_list && byte < black_list->size() && ((*black_list)[byte] >> (id & 7)) & 1;
}

void graph_db_rel_manager::get_black_node_id(std::vector<int>& ids, bool sort) const {
  if (!black_list) return;
  const auto& bits = *black_list;
  utils::thread_lists<std::vector<int>> found;
  for_ids(bits.size(), [&](size_t b) {
    const uint8_t v = bits[b];
    if (!v) return;
    auto& mine = found.local();
    for (int j = 0; j < 8; ++j)
      if ((v >> j) & 1) mine.push_back(static_cast<int>(b * 8 + j));
  });
  size_t total = ids.size();
  for (const auto& l : found) total += l.size();
  ids.reserve(total);
  for (const auto& l : found) ids.insert(ids.end(), l.begin(), l.end());
  if (sort) std::sort(ids.begin(), ids.end());
}

// ---------------------------------------------------------------------------------------------
// Adjacency rebuild and statistics

namespace {

// Neighbour entries node n's list will take at most (before pairs joined by several edges fold).
uint64_t list_bound(graph_db_rel_manager& rm, const kernels::adjacency_view* view, uint32_t n) {
  if (view) return view->degree(kernels::side_in, n) + view->degree(kernels::side_out, n);
  return rm.rel_rev_table.row(n).size() + rm.rel_table.row(n).size();
}

// Appends node n's entries to its (empty) list, as the edge writes hold them, from the compact view
// when it is current, else from the rows.
void fill_list(graph_db_rel_manager& rm, const kernels::adjacency_view* view, uint32_t n, std::vector<uint32_t>& l) {
  l.reserve(static_cast<size_t>(list_bound(rm, view, n)));
  // A self-loop is held once, as n | flag: the write path never lists n as its own in-neighbour,
  // so the in-record the loop leaves in n's own in-row is skipped here.
  if (view) {
    for (uint32_t u : view->neighbours(kernels::side_in, n))
      if (u != n) l.push_back(u);
  } else {
    auto in = rm.rel_rev_table.row(n);
    for (size_t k = 0; k < in.size(); ++k)
      if (in[k].other() != n) l.push_back(in[k].other());
  }
  std::sort(l.begin(), l.end());
  l.erase(std::unique(l.begin(), l.end()), l.end());
  const size_t mid = l.size();
  if (view) {
    for (uint32_t u : view->neighbours(kernels::side_out, n)) l.push_back(u | NODE_ID_FLAG);
  } else {
    auto out = rm.rel_table.row(n);
    for (size_t k = 0; k < out.size(); ++k) l.push_back(out[k].other_id() | NODE_ID_FLAG);
  }
  std::sort(l.begin() + static_cast<std::ptrdiff_t>(mid), l.end());
  l.erase(std::unique(l.begin() + static_cast<std::ptrdiff_t>(mid), l.end()), l.end());
}

// Bytes a table of n lists filled from the rows takes at most (list headers and entries).
uint64_t table_bound(graph_db_rel_manager& rm, const kernels::adjacency_view* view, size_t n) {
  const uint64_t entries = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, n, 4096), uint64_t{0},
      [&](const tbb::blocked_range<size_t>& r, uint64_t sum) {
        for (size_t i = r.begin(); i != r.end(); ++i) sum += list_bound(rm, view, static_cast<uint32_t>(i));
        return sum;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
  return uint64_t{n} * sizeof(std::vector<uint32_t>) + entries * sizeof(uint32_t);
}

}  // namespace

STATUS_ENUM graph_db_rel_manager::rebuild_adj_table(DbEntityDeleteLevel level) {
  if (!adj_table) return S_MEMORY_DATA_NOT_LOADED;
  if (rel_table.size() != rel_rev_table.size()) return S_INTERNAL_SERVER_ERROR;
  // The rows may change while the record tables (and so the view) stay: results derived from the
  // rows alone go.
  adjacency.table_changed();
  VORN_LOG(0, kModule, kGraphDbRelManagerLog) << "start re-building adj_table.";
  // With the compact adjacency view current the neighbours come from its flat arrays; the lists are
  // the same either way.
  const auto view = adjacency.current();
  const kernels::adjacency_view* v = view ? &*view : nullptr;
  // Counted, not refused: the callers refill a table that must follow rows already changed.
  auto& lists = adj_table->lists;
  for_ids(lists.size(), [&](size_t n) {
    if (level == DbEntityDeleteRelease) std::vector<uint32_t>().swap(lists[n]);
    else lists[n].clear();
  });
  lists.resize(rel_table.size());
  for_ids(lists.size(), [&](size_t n) { fill_list(*this, v, static_cast<uint32_t>(n), lists[n]); });
  adj_table->recount();
  all_edge_size = COUNT_NOT_KEPT;
  VORN_LOG(0, kModule, kGraphDbRelManagerLog) << "re-build adj_table complete.";
  return S_OK;
}

STATUS_ENUM graph_db_rel_manager::fill_adj_table(graph_db_adj& table) {
  table.clear();
  if (rel_table.size() != rel_rev_table.size()) return S_INTERNAL_SERVER_ERROR;
  const auto view = adjacency.current();
  const kernels::adjacency_view* v = view ? &*view : nullptr;
  const size_t n = rel_table.size();
  memory_charge bound;  // held against the limit until the table counts what it took
  if (!bound.set(table_bound(*this, v, n))) return S_OUT_OF_MEMORY;
  try {
    table.lists.resize(n);
    for_ids(n, [&](size_t i) { fill_list(*this, v, static_cast<uint32_t>(i), table.lists[i]); });
  } catch (const std::bad_alloc&) {
    table.clear();
    return S_OUT_OF_MEMORY;
  }
  table.recount();
  return S_OK;
}

void graph_db_rel_manager::defer_adj_table(graph_db_adj& own) {
  own.clear();
  adj_table = nullptr;
  adj_waiting.store(true, std::memory_order_release);
}

void graph_db_rel_manager::detach_adj_table() {
  if (adj_table) adj_table->clear();
  adj_table = nullptr;
  adj_waiting.store(false, std::memory_order_release);
}

graph_db_adj* graph_db_rel_manager::ready_adj_table(graph_db_adj& own) {
  if (!adj_waiting.load(std::memory_order_acquire)) return adj_table;
  std::lock_guard<std::mutex> lock(adj_build_mu);
  if (adj_waiting.load(std::memory_order_acquire)) {
    // Isolated: a worker of the build never takes up a task that waits for this lock.
    STATUS_ENUM s = S_OK;
    const tbb::tick_count t0 = tbb::tick_count::now();
    tbb::this_task_arena::isolate([&] { s = fill_adj_table(own); });
    if (s != S_OK) throw vorn_exception(s, std::string(status_message(s)));
    VORN_LOG(0, kModule, kGraphDbRelManagerLog)
        << "adj_table built for its first reader: lists = " << own.size() << ", bytes = " << own.counted()
        << ", ms = " << (tbb::tick_count::now() - t0).seconds() * 1000.0;
    adj_table = &own;
    adj_waiting.store(false, std::memory_order_release);
  }
  return adj_table;
}

void graph_db_rel_manager::get_node_stat(const graph_schema_s& schema, std::vector<unsigned long>& counts,
                                         unsigned long* empty_count) const {
  const size_t n_types = type_span(schema.node_schema);
  utils::thread_lists<std::array<unsigned long, 256>> per_worker{std::array<unsigned long, 256>{}};
  for_ids(all_node_i.size(), [&](size_t i) { ++per_worker.local()[load_type(all_node_i.record(i))]; });
  std::array<unsigned long, 256> sum{};
  for (const auto& t : per_worker)
    for (size_t k = 0; k < 256; ++k) sum[k] += t[k];
  counts.assign(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(n_types));
  if (empty_count) *empty_count = sum[EMPTY_TYPE];
}

void graph_db_rel_manager::get_edge_stat(const graph_schema_s& schema,
                                         std::vector<std::vector<std::vector<unsigned long>>>& counts) const {
  const size_t n = type_span(schema.node_schema);
  const size_t e = type_span(schema.edge_schema);
  counts.assign(e, std::vector<std::vector<unsigned long>>(n, std::vector<unsigned long>(n, 0)));
  if (e == 0 || n == 0) return;
  utils::thread_lists<std::vector<unsigned long>> per_worker{std::vector<unsigned long>(e * n * n, 0)};
  const size_t rows = std::min(rel_table.size(), all_node_i.size());
  auto& out_table = const_cast<vorn::global::rel_table&>(rel_table);
  for_ids(rows, [&](size_t s) {
    auto row = out_table.row(s);
    if (row.empty()) return;
    const uint8_t st = load_type(all_node_i.record(s));
    if (st >= EMPTY_TYPE) {
      VORN_LOG(2, kModule, kGraphDbRelManagerLog) << string_util::str_format(
          "dirty edge: start_id = %d(unknown_type_id: %d).", static_cast<int>(s), static_cast<int>(st));
      return;
    }
    auto& mine = per_worker.local();
    for (size_t k = 0; k < row.size(); ++k) {
      const auto& r = row[k];
      const uint32_t end = r.other_id();
      const uint8_t et = end < all_node_i.size() ? load_type(all_node_i.record(end)) : EMPTY_TYPE;
      if (et < EMPTY_TYPE && r.type_i < EMPTY_TYPE) {
        if (r.type_i < e && st < n && et < n) ++mine[(size_t{r.type_i} * n + st) * n + et];
      } else if (et < EMPTY_TYPE) {
        VORN_LOG(2, kModule, kGraphDbRelManagerLog) << string_util::str_format(
            "dirty edge: edge_t = %d, start_id = %d(%s), end_id = %d(%s), rel_id = %d.", static_cast<int>(r.type_i),
            static_cast<int>(s), type_name_of(schema.node_schema, st).c_str(), static_cast<int>(end),
            type_name_of(schema.node_schema, et).c_str(), static_cast<int>(r.rel_id()));
      } else {
        VORN_LOG(2, kModule, kGraphDbRelManagerLog) << string_util::str_format(
            "dirty edge: edge_t = %d, start_id = %d(%s), end_id = %d(unknown_type_id: %d), rel_id = %d.",
            static_cast<int>(r.type_i), static_cast<int>(s), type_name_of(schema.node_schema, st).c_str(),
            static_cast<int>(end), static_cast<int>(et), static_cast<int>(r.rel_id()));
      }
    }
  });
  for (const auto& t : per_worker)
    for (size_t a = 0; a < e; ++a)
      for (size_t b = 0; b < n; ++b)
        for (size_t c = 0; c < n; ++c) counts[a][b][c] += t[(a * n + b) * n + c];
}

// ---------------------------------------------------------------------------------------------
// Type removal

STATUS_ENUM graph_db_rel_manager::is_clean() const {
  const size_t n = all_node_i.size();
  if (n != rel_table.size() || n != rel_rev_table.size()) {
    VORN_LOG(1, kModule, kGraphDbRelManagerLog) << "memory check: node size mismatch.";
    return S_SIZE_MISMATCH;
  }
  auto& out_table = const_cast<vorn::global::rel_table&>(rel_table);
  auto& in_table = const_cast<vorn::global::rel_table&>(rel_rev_table);
  try {
    for_ids(n, [&](size_t i) {
      if (load_type(all_node_i.record(i)) == MARKED_TYPE) throw vorn_exception(S_BUFFER_ERROR);
    });
    auto check_row = [](vorn::global::rel_row row) {
      for (size_t k = 0; k < row.size(); ++k)
        if (row[k].type_i >= EMPTY_TYPE) throw vorn_exception(S_BUFFER_ERROR);
    };
    for_ids(n, [&](size_t i) {
      check_row(out_table.row(i));
      check_row(in_table.row(i));
    });
  } catch (...) {
    VORN_LOG(1, kModule, kGraphDbRelManagerLog) << "memory check: invalid entity found.";
    return S_BUFFER_ERROR;
  }
  return S_OK;
}

STATUS_ENUM graph_db_rel_manager::mark_node_topology(uint8_t t, std::vector<std::vector<uint32_t>>& nodes,
                                                     std::vector<std::vector<uint32_t>>& black_nodes,
                                                     std::vector<std::vector<edge_mem_handle>>& edges,
                                                     std::vector<std::vector<rel_rollback_handle>>& rollback) {
  const size_t n = all_node_i.size();
  if (n != rel_table.size() || n != rel_rev_table.size()) {
    VORN_LOG(1, kModule, kGraphDbRelManagerLog) << "memory check: node size mismatch.";
    return S_SIZE_MISMATCH;
  }
  utils::thread_lists<std::vector<uint32_t>> l_nodes, l_black;
  utils::thread_lists<std::vector<edge_mem_handle>> l_edges;
  utils::thread_lists<std::vector<rel_rollback_handle>> l_rollback;
  // Type byte of a neighbour that another worker may be turning from t into 255 right now: both
  // values mean "being dropped", so the outcome does not depend on timing.
  auto dropped = [&](uint32_t id) {
    if (id >= n) return false;
    const uint8_t v = load_type(all_node_i.record(id));
    return v == MARKED_TYPE || v == t;
  };
  for_ids(n, [&](size_t i) {
    uint8_t* rec = all_node_i.record(i);
    auto out = rel_table.row(i);
    auto in = rel_rev_table.row(i);
    auto& my_edges = l_edges.local();
    auto& my_rb = l_rollback.local();
    auto mark_out = [&](size_t k) {
      uint8_t* r = out.record(k);
      const auto& e = out[k];
      my_edges.push_back(edge_mem_handle{static_cast<uint32_t>(i), e.other_id(), e.rel_id(), r[0], r + 7});
      my_rb.push_back(rel_rollback_handle{r[0], r});
      r[0] = MARKED_TYPE;
    };
    auto mark_in = [&](size_t k) {
      uint8_t* r = in.record(k);
      my_rb.push_back(rel_rollback_handle{r[0], r});
      r[0] = MARKED_TYPE;
    };
    if (load_type(rec) == t) {
      store_type(rec, MARKED_TYPE);
      l_nodes.local().push_back(static_cast<uint32_t>(i));
      if (black_bit(static_cast<uint32_t>(i))) l_black.local().push_back(static_cast<uint32_t>(i));
      for (size_t k = 0; k < out.size(); ++k) mark_out(k);
      for (size_t k = 0; k < in.size(); ++k) mark_in(k);
    } else {
      for (size_t k = 0; k < out.size(); ++k)
        if (dropped(out[k].other_id())) mark_out(k);
      for (size_t k = 0; k < in.size(); ++k)
        if (dropped(in[k].other())) mark_in(k);
    }
  });
  utils::move_sub_elements(l_nodes, nodes);
  utils::move_sub_elements(l_black, black_nodes);
  utils::move_sub_elements(l_edges, edges);
  utils::move_sub_elements(l_rollback, rollback);
  return S_OK;
}

void graph_db_rel_manager::cleanup_nodes() {
  VORN_LOG(0, kModule, kGraphDbRelManagerLog) << "start to cleanup nodes.";
  for_ids(all_node_i.size(), [&](size_t i) {
    uint8_t* rec = all_node_i.record(i);
    if (rec[0] == MARKED_TYPE) rec[0] = EMPTY_TYPE;
  });
  all_node_size = COUNT_NOT_KEPT;
  VORN_LOG(0, kModule, kGraphDbRelManagerLog) << "cleanup nodes complete.";
}

void graph_db_rel_manager::cleanup_rel_tables() {
  auto sweep = [](vorn::global::rel_table& table) {
    for_ids(table.size(), [&](size_t i) {
      table.row(i).erase_if([](const uint8_t* r) { return r[0] >= EMPTY_TYPE; });
    });
  };
  VORN_LOG(0, kModule, kGraphDbRelManagerLog) << "start to cleanup rel_table.";
  sweep(rel_table);
  VORN_LOG(0, kModule, kGraphDbRelManagerLog) << "start to cleanup rel_rev_table.";
  sweep(rel_rev_table);
  // Nothing to refill when the adjacency table is detached; the sweep keeps both tables' row counts.
  (void)rebuild_adj_table(DbEntityDeleteKeep);
  all_edge_size = COUNT_NOT_KEPT;
  VORN_LOG(0, kModule, kGraphDbRelManagerLog) << "cleanup rel_entity tables complete.";
}

void graph_db_rel_manager::restore_node_mark(uint8_t t) {
  for_ids(all_node_i.size(), [&](size_t i) {
    uint8_t* rec = all_node_i.record(i);
    if (rec[0] == MARKED_TYPE) rec[0] = t;
  });
}

void graph_db_rel_manager::restore_edge_mark(const std::vector<std::vector<rel_rollback_handle>>& rollback) {
  for_ids(rollback.size(), [&](size_t j) {
    for (const auto& h : rollback[j]) {
      if (!h.rel_ptr) throw vorn_exception(S_BUFFER_ERROR, "missing rel_ptr in rel_rollback_handle.");
      if (h.rel_ptr[0] == MARKED_TYPE) h.rel_ptr[0] = h.old_type;
    }
  });
}

void graph_db_rel_manager::restore_edge_mark(uint8_t t) { update_edge_type_i(MARKED_TYPE, t); }

void graph_db_rel_manager::update_edge_type_i(uint8_t from, uint8_t to) {
  if (rel_table.size() != rel_rev_table.size()) throw vorn_exception(S_SIZE_MISMATCH);
  auto retype = [&](vorn::global::rel_row row) {
    for (size_t k = 0; k < row.size(); ++k) {
      uint8_t* r = row.record(k);
      if (r[0] == from) r[0] = to;
    }
  };
  for_ids(rel_table.size(), [&](size_t i) {
    retype(rel_table.row(i));
    retype(rel_rev_table.row(i));
  });
}

}  // namespace vorn::graph::memdb::v2
