// One-hop neighbour query: the edges of one node's out-row, in-row or both, optionally only of some
// edge types and towards neighbours of some node types, grouped by neighbour, each edge carrying its
// type name.
//
// A row is read where it lies and grouped on the calling thread: the work of a typical row is well
// under a microsecond, far below what handing it to the task scheduler costs. Only a row of
// thousands of records is read by the workers, in blocks joined in row order. Either way the edges
// under one neighbour keep row order, out-row records before in-row records.
//
// The result map costs more than the row: a map node, a vector and, after clear(), the bucket table
// and its dummy nodes, all allocated again on every call. A caller that passes the same map call
// after call (the usual loop over many nodes) gets its nodes reused instead: every node is taken
// out of the map at entry (so nothing of the old contents can remain, whatever happens next),
// renamed to a new neighbour, its vector emptied but kept, and put back. What the caller sees is
// exactly what a fresh map holds: the same keys, the same edges in the same order, and the same
// iteration order (the map orders its nodes by their keys' hashes, whatever way they came in).
#include <algorithm>
#include <bitset>
#include <tuple>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "graph/inmem-db/src/v2/store/graph_db.h"
#include "graph/inmem-db/src/v2/store/graph_db_utils.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::memdb::v2 {

using vorn::global::load_type;

namespace {

// A set of 8-bit type ids as a 256-bit map; `on` false lets every type through.
struct type_filter {
  bool on = false;
  std::bitset<256> bits;  // 32 bytes to clear on each call
  bool pass(uint8_t t) const { return !on || bits.test(t); }
};

template <class Lookup>
STATUS_ENUM resolve(const std::set<std::string>* names, type_filter& f, const Lookup& schema_of) {
  if (!names) return S_OK;
  f.on = true;
  for (const auto& n : *names) {
    entity_schema_s s;
    if (STATUS_ENUM st = schema_of(n, s)) return st;
    f.bits.set(s.type_i);
  }
  return S_OK;
}

// One accepted record: the neighbour, the edge's ends and rel id, and its type.
struct hop_record {
  uint32_t neighbour;
  uint32_t start;
  uint32_t end;
  uint16_t rel;
  uint8_t type;
};

// Orders records by neighbour, keeping row order among the records of one neighbour. A short row
// is sorted by insertion in place (std::stable_sort would take a buffer from the heap).
void group_by_neighbour(std::vector<hop_record>& found) {
  const auto before = [](const hop_record& a, const hop_record& b) { return a.neighbour < b.neighbour; };
  if (found.size() > 32) {
    std::stable_sort(found.begin(), found.end(), before);
    return;
  }
  for (size_t i = 1; i < found.size(); ++i) {
    const hop_record r = found[i];
    size_t j = i;
    for (; j > 0 && before(r, found[j - 1]); --j) found[j] = found[j - 1];
    found[j] = r;
  }
}

// Per-thread working space of the query, kept between calls so that a call allocates nothing once
// it has run on a thread before. `spare` holds the caller's map nodes only during a call. A call
// that finds its thread's space busy (a query started by a task this thread picked up while it
// waited for the workers of a long row) works in a space of its own.
struct one_hop_scratch {
  std::vector<hop_record> found;
  std::vector<one_hop_str_map::node_type> spare;
  type_name_cache::reader names;  // the edge-type names, held while the types stay unchanged
  bool busy = false;
};

one_hop_scratch& thread_scratch() {
  static thread_local one_hop_scratch s;
  return s;
}

// Takes every node out of the map into spare; the map is empty afterwards.
void take_nodes(one_hop_str_map& map, std::vector<one_hop_str_map::node_type>& spare) {
  for (auto it = map.begin(); it != map.end();) {
    const auto at = it++;
    spare.push_back(map.unsafe_extract(at));
  }
}

// Holds a working space for one call; frees the spare nodes and hands the space back whatever way
// the call leaves.
class scratch_hold {
 public:
  scratch_hold() : space_(thread_scratch().busy ? own_ : thread_scratch()) { space_.busy = true; }
  ~scratch_hold() {
    space_.spare.clear();
    space_.busy = false;
  }
  scratch_hold(const scratch_hold&) = delete;
  scratch_hold& operator=(const scratch_hold&) = delete;
  one_hop_scratch& operator*() noexcept { return space_; }

 private:
  one_hop_scratch own_;
  one_hop_scratch& space_;
};

}  // namespace

STATUS_ENUM graph_db::query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_str_map& out,
                                          std::set<std::string>* edge_types, std::set<std::string>* node_types) {
  const auto reading = guard.read();
  if (store_replaced()) return not_loaded();
  scratch_hold hold;
  one_hop_scratch& work = *hold;
  take_nodes(out, work.spare);
  auto& rm = rel_manager;
  if (node >= rm.node_id_size()) return log_status(S_INVALID_PARAMETER);
  // Names by type id, so that gaps left by dropped types never shift a name onto another type.
  // The table is kept between calls and dropped by every change of the edge types; the thread's
  // reader keeps it without touching the shared slot until a change comes.
  if (STATUS_ENUM s = edge_type_names(work.names)) return s;
  const std::vector<std::string>& names = work.names.names();
  type_filter by_edge, by_node;
  if (STATUS_ENUM s = resolve(edge_types, by_edge,
                              [&](const std::string& n, entity_schema_s& s) { return storage->get_edge_schema(n, s); }))
    return log_status(s);
  if (STATUS_ENUM s = resolve(node_types, by_node,
                              [&](const std::string& n, entity_schema_s& s) { return storage->get_node_schema(n, s); }))
    return log_status(s);

  const size_t node_count = rm.node_id_size();
  // Records [lo, hi) of one row that pass the filters, in row order.
  const auto read = [&](vorn::global::rel_row row, bool out_row, size_t lo, size_t hi, std::vector<hop_record>& to) {
    for (size_t k = lo; k < hi; ++k) {
      const auto& rec = row[k];
      const uint32_t v = out_row ? rec.other_id() : rec.other();
      if (!out_row && dir == SearchBoth && v == node) continue;  // the out pass reported the self-loop
      if (by_node.on && (v >= node_count || !by_node.pass(load_type(rm.all_node_i.record(v))))) continue;
      if (!by_edge.pass(rec.type_i)) continue;
      to.push_back(out_row ? hop_record{v, node, v, rec.rel_id(), rec.type_i}
                           : hop_record{v, v, node, rec.rel_id(), rec.type_i});
    }
  };
  std::vector<hop_record>& found = work.found;
  found.clear();
  const auto pass = [&](vorn::global::rel_row row, bool out_row) {
    const size_t n = row.size();
    if (n < algorithms::neighbour::search_tuning::work()) {
      read(row, out_row, 0, n, found);
      return;
    }
    constexpr size_t kBlock = 1024;
    std::vector<std::vector<hop_record>> parts((n + kBlock - 1) / kBlock);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, parts.size()), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t b = r.begin(); b != r.end(); ++b) read(row, out_row, b * kBlock, std::min(n, (b + 1) * kBlock), parts[b]);
    });
    for (const auto& p : parts) found.insert(found.end(), p.begin(), p.end());
  };
  if ((dir == SearchOut || dir == SearchBoth) && node < rm.rel_table.size()) pass(rm.rel_table.row(node), true);
  if ((dir == SearchIn || dir == SearchBoth) && node < rm.rel_rev_table.size()) pass(rm.rel_rev_table.row(node), false);

  // Every type met must have a name: a record of a type the schema does not hold is an internal fault.
  for (const hop_record& r : found)
    if (r.type >= names.size() || names[r.type].empty()) return log_status(S_INTERNAL_SERVER_ERROR);

  // One map entry per neighbour, its edges in row order: a spare node renamed to the neighbour
  // while there is one, a new entry after.
  group_by_neighbour(found);
  size_t groups = 0;
  for (size_t i = 0; i < found.size(); ++i) groups += i == 0 || found[i].neighbour != found[i - 1].neighbour;
  // Buckets for all groups at once. (The map's reserve() spins forever when the table is already
  // large enough; rehash() only ever grows it.)
  if (groups > out.unsafe_bucket_count() * out.max_load_factor())
    out.rehash(static_cast<size_t>(static_cast<float>(groups) / out.max_load_factor()) + 1);
  for (size_t i = 0; i < found.size();) {
    const uint32_t key = found[i].neighbour;
    size_t j = i;
    while (j < found.size() && found[j].neighbour == key) ++j;
    const auto fill = [&](tbb::concurrent_vector<edge_id_str_type>& edges) {
      for (size_t k = i; k < j; ++k)
        edges.push_back(edge_id_str_type{found[k].start, found[k].end, found[k].rel, names[found[k].type]});
    };
    if (!work.spare.empty()) {
      one_hop_str_map::node_type node = std::move(work.spare.back());
      work.spare.pop_back();
      node.key() = key;
      node.mapped().clear();
      fill(node.mapped());
      out.insert(std::move(node));
    } else {
      fill(out.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).first->second);
    }
    i = j;
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
