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
// renamed to a new neighbour, its edges written over the ones its vector holds, and put back; the
// nodes a call leaves over stay with the thread for the next call, whatever map that one fills.
// What the caller sees is exactly what a fresh map holds: the same keys, the same edges in the
// same order, and the same iteration order (the map orders its nodes by their keys' hashes,
// whatever way they came in). Each insert into the map costs two locked instructions and each
// growth of an entry's edge list one; edges written over reused ones cost none.
#include <algorithm>
#include <bitset>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "graph/inmem-db/src/v2/kernels/thread_space.h"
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

// The bytes of one row where they lie, `width` bytes a record.
struct row_span {
  const uint8_t* at = nullptr;
  const uint8_t* end = nullptr;

  static row_span of(const vorn::graph::memdb::v2::row_bytes& row) {
    const auto* p = reinterpret_cast<const uint8_t*>(row.data());
    return {p, p + row.size()};
  }
  size_t bytes() const { return static_cast<size_t>(end - at); }
  // Asks for the row's first and last lines: a call's setup runs while they come.
  void prefetch() const {
    if (at == end) return;
    __builtin_prefetch(at);
    __builtin_prefetch(end - 1);
  }
};

// The accepted records of a call, out-row first, each row in row order: room for as many records
// as the rows hold, kept between calls, written in place.
struct record_buffer {
  std::unique_ptr<hop_record[]> at;
  size_t room = 0;  // records
  size_t size = 0;

  void reserve(size_t records) {
    if (records <= room) return;
    at = std::make_unique_for_overwrite<hop_record[]>(records);
    room = records;
  }
  void release() {
    at.reset();
    room = size = 0;
  }
  hop_record* end() { return at.get() + size; }
  hop_record& operator[](size_t i) { return at[i]; }
  const hop_record& operator[](size_t i) const { return at[i]; }
};

// Reads the records of the queried node's rows that pass the filters.
struct row_reader {
  uint32_t node;
  bool both;  // both directions: the in pass leaves out the self-loop the out pass reported
  uint32_t width;
  const type_filter& by_edge;
  const type_filter& by_node;
  graph_db_rel_manager& rm;

  // The records of [rec, end) (an out-row's when OutRow), in row order, written from `to` on;
  // returns the end of what it wrote.
  template <bool OutRow>
  hop_record* read(const uint8_t* rec, const uint8_t* end, hop_record* to) const {
    const bool filtered = by_edge.on || by_node.on;
    const size_t node_count = filtered ? rm.node_id_size() : 0;
    for (; rec != end; rec += width) {
      const auto& r = *reinterpret_cast<const vorn::global::rel_entity_ref*>(rec);
      const uint32_t v = OutRow ? r.other_id() : r.other();
      if (!OutRow && both && v == node) continue;
      if (filtered) {
        if (by_node.on && (v >= node_count || !by_node.pass(load_type(rm.all_node_i.record(v))))) continue;
        if (!by_edge.pass(r.type_i)) continue;
      }
      *to++ = OutRow ? hop_record{v, node, v, r.rel_id(), r.type_i} : hop_record{v, v, node, r.rel_id(), r.type_i};
    }
    return to;
  }

  // A whole row, appended to `to` (which has room for it): read where it lies on the calling
  // thread, or, for a row of thousands of records, by the workers in blocks joined in row order.
  template <bool OutRow>
  void pass(const row_span& row, record_buffer& to) const {
    const size_t bytes = row.bytes();
    if (bytes < memdb::v2::kernels::search_tuning::work() * width) {
      to.size = static_cast<size_t>(read<OutRow>(row.at, row.end, to.end()) - to.at.get());
      return;
    }
    const size_t n = bytes / width;
    constexpr size_t kBlock = 1024;
    std::vector<std::vector<hop_record>> parts((n + kBlock - 1) / kBlock);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, parts.size()), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t b = r.begin(); b != r.end(); ++b) {
        const size_t lo = b * kBlock, hi = std::min(n, (b + 1) * kBlock);
        parts[b].resize(hi - lo);
        const hop_record* last = read<OutRow>(row.at + lo * width, row.at + hi * width, parts[b].data());
        parts[b].resize(static_cast<size_t>(last - parts[b].data()));
      }
    });
    for (const auto& p : parts) {
      std::copy(p.begin(), p.end(), to.end());
      to.size += p.size();
    }
  }
};

// Rows of at most this many accepted records are grouped by comparing each record with the ones
// before it; longer ones by a stable sort.
constexpr size_t kShortRow = 32;

// The records of a long row, grouped by neighbour: `order` lists record indexes group after group,
// each group's in row order, and `ends` each group's end in `order`.
struct hop_groups {
  std::vector<uint32_t> order, ends;

  void build(const record_buffer& found) {
    const size_t n = found.size;
    order.resize(n);
    ends.clear();
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return found[a].neighbour < found[b].neighbour; });
    for (size_t i = 1; i <= n; ++i)
      if (i == n || found[order[i]].neighbour != found[order[i - 1]].neighbour)
        ends.push_back(static_cast<uint32_t>(i));
  }
};

// Whether two names are the same text, compared in place: type names are a few bytes, shorter
// than a call to the library's compare costs.
bool same_name(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  for (size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// Makes `edges` hold exactly the edges of `count` records, at(k) giving the k-th. The elements a
// reused vector already holds are overwritten in place; only the edges beyond them are appended,
// all at once (each append to the concurrent vector is a locked add to its size).
template <class At>
void set_edges(tbb::concurrent_vector<edge_id_str_type>& edges, uint32_t count, const At& at,
               const std::vector<std::string>& names) {
  const size_t held = edges.size();
  if (held > count) edges.clear();
  const uint32_t kept = held > count ? 0 : static_cast<uint32_t>(held);
  if (kept < count) edges.grow_by(count - kept);
  for (uint32_t k = 0; k < count; ++k) {
    const hop_record& r = at(k);
    edge_id_str_type& e = edges[k];
    e.start_id = r.start;
    e.end_id = r.end;
    e.rel_id = r.rel;
    // A reused edge mostly holds the same name already: a compare costs less than an assignment.
    const std::string& name = names[r.type];
    if (!same_name(e.type, name)) e.type = name;
  }
}

// Map nodes kept for reuse (the map allocates through a stateless allocator, so a node of one map
// fits any map of its type). Slots [0, live) hold nodes, the slots above them empty handles that
// nodes moved into a map left behind. Nodes are put into slots and taken from them in place, so
// that a call neither makes nor ends a handle of its own: ending one is an out-of-line call even
// when it holds nothing, and a call would end one for every node it moves.
class node_pool {
 public:
  using node = one_hop_str_map::node_type;

  bool empty() const { return live_ == 0; }
  size_t size() const { return live_; }

  // Moves every node of the map into the pool; the map is empty afterwards.
  void take_all(one_hop_str_map& map) {
    slots_.reserve(live_ + map.size());  // no throw below
    for (auto it = map.begin(); it != map.end();) {
      const auto at = it++;
      if (live_ == slots_.size()) {
        slots_.push_back(map.unsafe_extract(at));
      } else {
        node& slot = slots_[live_];
        if (!slot.empty()) slot = node();  // left by a node a call failed to put into its map
        // The extracted handle is made right in the slot over the empty one, which holds nothing to
        // give back (ending its life without its destructor is sound, and the handle has no const
        // or reference member, so the slot names the new handle).
        ::new (static_cast<void*>(&slot)) node(map.unsafe_extract(at));
      }
      ++live_;
    }
  }
  // The k-th node from the top, k < size(): filled in place before take() hands it out.
  node& peek(size_t k) { return slots_[live_ - 1 - k]; }
  // The top node, to be moved into a map (which leaves its slot empty).
  node& take() {
    node& top = slots_[--live_];
    checked_ = std::min(checked_, live_);
    return top;
  }

  // Keeps at most `nodes` nodes, none with more than `edges` edges' room (a hub's neighbour's list
  // is not kept with its memory). Nodes kept by an earlier trim are not looked at again.
  void trim(size_t nodes, size_t edges) {
    for (; live_ > nodes; --live_) slots_[live_ - 1] = node();
    for (size_t k = std::min(checked_, live_); k < live_;) {
      if (slots_[k].mapped().size() <= edges) {
        ++k;
        continue;
      }
      slots_[k].swap(slots_[live_ - 1]);
      slots_[--live_] = node();
    }
    checked_ = live_;
    if (slots_.size() > 4 * nodes) {  // the empty handles a large map left
      slots_.resize(nodes);
      slots_.shrink_to_fit();
    }
  }

 private:
  std::vector<node> slots_;
  size_t live_ = 0;
  size_t checked_ = 0;  // slots [0, checked_) passed trim() and stayed since
};

// Per-thread working space of the query, kept between calls so that a call allocates nothing once
// it has run on a thread before. `spare` holds map nodes to reuse: the caller's, taken out at entry,
// and up to kKeptNodes left over from earlier calls. A call that finds its thread's space busy (a
// query started by a task this thread picked up while it waited for the workers of a long row)
// works in a space of its own. A kept node holds at most kKeptEdges edges' room, and the record
// buffer is kept while it has room for at most kKeptRecords.
struct one_hop_scratch {
  static constexpr size_t kKeptNodes = 64;
  static constexpr size_t kKeptEdges = 64;
  static constexpr size_t kKeptRecords = size_t{1} << 16;
  record_buffer found;
  hop_groups groups;
  node_pool spare;
  type_name_cache::reader names;  // the edge-type names, held while the types stay unchanged
};

// Frees what a thread's space does not keep (spare nodes, a hub's record buffer) as a call leaves.
void trim_scratch(one_hop_scratch& space) {
  space.spare.trim(one_hop_scratch::kKeptNodes, one_hop_scratch::kKeptEdges);
  if (space.found.room > one_hop_scratch::kKeptRecords) space.found.release();
}

using scratch_hold = memdb::v2::kernels::thread_space<one_hop_scratch, trim_scratch>;

}  // namespace

STATUS_ENUM graph_db::query_one_neighbour(uint32_t node, SearchDirectionType dir, one_hop_str_map& out,
                                          std::set<std::string>* edge_types, std::set<std::string>* node_types) {
  const auto reading = enter_read();
  if (!reading) return reading.status;
  auto& rm = rel_manager;
  // The rows' places first, and their first lines asked for: they come (often from beyond the near
  // caches) while the map is emptied and the names and filters are set up.
  row_span out_row, in_row;
  if (node < rm.node_id_size()) {
    if ((dir == SearchOut || dir == SearchBoth) && node < rm.rel_table.size())
      out_row = row_span::of(rm.rel_table.rows[node]);
    if ((dir == SearchIn || dir == SearchBoth) && node < rm.rel_rev_table.size())
      in_row = row_span::of(rm.rel_rev_table.rows[node]);
    out_row.prefetch();
    in_row.prefetch();
  }
  scratch_hold hold;
  one_hop_scratch& work = *hold;
  node_pool& spare = work.spare;
  spare.take_all(out);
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

  // The records of the node's rows that pass the filters, out-row first, each row in row order.
  const uint32_t width = rm.edge_width();
  const row_reader reader{node, dir == SearchBoth, width, by_edge, by_node, rm};
  record_buffer& found = work.found;
  found.size = 0;
  const size_t bytes = out_row.bytes() + in_row.bytes();
  if (bytes > found.room * width) found.reserve(bytes / width);
  if (out_row.at != out_row.end) reader.pass<true>(out_row, found);
  if (in_row.at != in_row.end) reader.pass<false>(in_row, found);
  const size_t n = found.size;

  // Every type met must have a name: a record of a type the schema does not hold is an internal fault.
  for (size_t i = 0; i < n; ++i)
    if (found[i].type >= names.size() || names[found[i].type].empty()) return log_status(S_INTERNAL_SERVER_ERROR);

  // One map entry per neighbour, its edges in row order: a spare node renamed to the neighbour
  // while there is one, a new entry after. (Buckets for all entries are made at once: the map's
  // reserve() spins forever when the table is already large enough; rehash() only ever grows it.)
  const auto make_room = [&](size_t entries) {
    if (entries > out.unsafe_bucket_count() * out.max_load_factor())
      out.rehash(static_cast<size_t>(static_cast<float>(entries) / out.max_load_factor()) + 1);
  };
  if (n <= kShortRow) {
    // In row order: a record whose neighbour came before it joins that neighbour's entry, any other
    // record starts an entry (one compare per earlier record; most rows name each neighbour once).
    uint8_t lead[kShortRow];
    size_t entries = 0;
    for (size_t i = 0; i < n; ++i) {
      lead[i] = static_cast<uint8_t>(i);
      for (size_t j = 0; j < i; ++j)
        if (found[j].neighbour == found[i].neighbour) {
          lead[i] = lead[j];
          break;
        }
      entries += lead[i] == i;
    }
    make_room(entries);
    // The entries are made in spare nodes first, where they lie, and put in the map one after
    // another afterwards: an insert is two locked instructions, and each waits for the stores before
    // it to drain, so they cost least back to back. Entries beyond the spare nodes are made in the map.
    const size_t pooled = std::min(entries, spare.size());
    tbb::concurrent_vector<edge_id_str_type>* edges_of[kShortRow];  // per first record of a neighbour
    bool late[kShortRow] = {};  // per first record: its entry is made in the map (no spare node left)
    size_t made = 0;
    const auto edge = [&](const hop_record& r) { return edge_id_str_type{r.start, r.end, r.rel, names[r.type]}; };
    for (size_t i = 0; i < n; ++i) {
      const hop_record& r = found[i];
      if (lead[i] != i) {
        if (edges_of[lead[i]]) edges_of[lead[i]]->push_back(edge(r));
        continue;
      }
      edges_of[i] = nullptr;
      if (made == pooled) continue;
      one_hop_str_map::node_type& entry = spare.peek(made++);
      entry.key() = r.neighbour;
      set_edges(entry.mapped(), 1, [&](uint32_t) -> const hop_record& { return r; }, names);
      edges_of[i] = &entry.mapped();
    }
    for (size_t k = 0; k < pooled; ++k) out.insert(std::move(spare.take()));
    if (pooled == entries) return S_OK;
    // The neighbours left without a spare node get new entries, their edges in row order.
    for (size_t i = 0; i < n; ++i) {
      const hop_record& r = found[i];
      if (lead[i] == i && !edges_of[i]) {
        edges_of[i] =
            &out.emplace(std::piecewise_construct, std::forward_as_tuple(r.neighbour), std::forward_as_tuple())
                 .first->second;
        late[i] = true;
      }
      if (late[lead[i]]) edges_of[lead[i]]->push_back(edge(r));
    }
    return S_OK;
  }
  hop_groups& groups = work.groups;
  groups.build(found);
  make_room(groups.ends.size());
  uint32_t from = 0;
  for (const uint32_t to : groups.ends) {
    const auto record = [&](uint32_t k) -> const hop_record& { return found[groups.order[from + k]]; };
    const uint32_t key = record(0).neighbour;
    if (spare.empty()) {
      auto at = out.emplace(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple()).first;
      set_edges(at->second, to - from, record, names);
    } else {
      one_hop_str_map::node_type& reused = spare.peek(0);
      reused.key() = key;
      set_edges(reused.mapped(), to - from, record, names);
      out.insert(std::move(spare.take()));
    }
    from = to;
  }
  return S_OK;
}

}  // namespace vorn::graph::memdb::v2
