// graph_access: what an algorithm reads of a loaded graph, through a header that stays small. The
// algorithm files include this instead of the graph interface (whose result containers pull in the
// concurrent containers of oneTBB): the record tables in place, the schema lookups by name, and the
// type-name resolution every algorithm starts with.
//
// The tables are the graph's own (not copies); they stay valid while the caller keeps the graph
// unchanged, which every algorithm call requires. They are read through the graph's read-only
// accessors, so an algorithm call leaves the graph's adjacency view in place for the next one (the
// interface's raw table accessors hand the tables out for writing and let the view go). Node ids run over the whole
// node table, deleted records included.
//
// Errors: lookups return a STATUS_ENUM; view() throws vorn_exception S_OUT_OF_MEMORY (68) when the
// allocation tracker refuses the view's memory; adjacency_rows() throws S_MEMORY_DATA_NOT_LOADED
// (97) for a detached or short adjacency table; edge_weight() throws S_INVALID_PARAMETER (7) for a
// weight that is negative or not a finite number; nothing else throws.
// Thread-safety: read-only; any number of workers may read at once while no writer runs.
#pragma once
#include <bitset>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"
#include "bedrock/records/schema.h"
#include "bedrock/records/status.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_build.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms {

using vorn::global::node_table;
using vorn::global::rel_table;
using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::adjacency_view_ref;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;

// The graph's plain adjacency table: one row per node id, each row ascending by raw entry, an edge
// u -> v held as v | 0x80000000 in u's row and (unless u = v) as u in v's row, each (neighbour,
// direction) pair once. So a row's in-entries precede its out-entries.
using adj_rows = std::vector<std::vector<uint32_t>>;
constexpr uint32_t kOutFlag = 0x80000000u;
constexpr uint32_t kIdMask = 0x7fffffffu;

// Index of the first out-entry of a sorted row (the number of its in-entries).
inline size_t first_out_entry(const std::vector<uint32_t>& row) noexcept {
  size_t lo = 0, hi = row.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (row[mid] & kOutFlag) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The fields of one edge record, read from its address (the record layout is in rel_records.h).
inline const vorn::global::rel_entity_ref& edge_rec(const uint8_t* rec) noexcept {
  return *reinterpret_cast<const vorn::global::rel_entity_ref*>(rec);
}

// A set of 8-bit type ids. Empty sets are told apart by the callers (most read "no names given" as
// "every live type").
class WEAVE_API type_set {
 public:
  void add(uint8_t t) noexcept { bits_.set(t); }
  bool has(uint8_t t) const noexcept { return bits_.test(t); }
  bool empty() const noexcept { return bits_.none(); }
  const std::bitset<256>& bits() const noexcept { return bits_; }

 private:
  std::bitset<256> bits_;
};

// The type filter of the type-restricted algorithms: with no names given, every live type (type
// byte below 254) passes; otherwise exactly the named types.
struct WEAVE_API type_filter {
  type_set types;
  bool any = true;

  bool accepts(uint8_t t) const noexcept { return any ? t < EMPTY_TYPE : types.has(t); }
};

class WEAVE_API graph_access {
 public:
  // Looks the graph's tables up once (none for a null graph).
  explicit graph_access(memdb::graph_data_interface2* graph);

  memdb::graph_data_interface2* graph() const noexcept { return graph_; }
  bool valid() const noexcept { return graph_ != nullptr; }

  // The graph's compact adjacency view (built on first use after a write); throws vorn_exception
  // S_OUT_OF_MEMORY (68) when the allocation tracker refuses its memory.
  adjacency_view_ref view() const { return memdb::v2::adjacency_view_of(*graph_); }

  // The record tables, owned by the graph.
  const node_table& nodes() const { return *tables_.nodes; }
  const rel_table& out_table() const { return *tables_.out_table; }
  const rel_table& in_table() const { return *tables_.in_table; }
  // The plain adjacency table, null while it is detached.
  const std::vector<std::vector<uint32_t>>* adj_table() const;
  // The plain adjacency table for a whole-graph analytic, whose rows are its node ids: throws
  // vorn_exception S_MEMORY_DATA_NOT_LOADED (97) "Memory data not loaded." when the table is detached
  // or holds fewer rows than the graph has node ids (it was detached while the graph changed).
  const adj_rows& adjacency_rows() const;
  // Number of node ids, read without handing out the node table.
  size_t node_id_size() const;
  // Number of node ids: node table records, deleted ones included.
  size_t node_count() const { return nodes().size(); }
  uint8_t node_type(size_t id) const { return vorn::global::load_type(nodes().record(id)); }

  // The value of an edge property for one edge record of owner's out- or in-row, in its 64-bit
  // form (integers by value, float32 and float64 as the bits of the double); false when the value
  // is missing or cannot be read.
  bool edge_value(const uint8_t* record, const entity_property_i& prop, uint32_t owner, int64_t& out) const;

  // The weight of an edge record for the weighted analytics: integers by value, float32 and float64
  // decoded from the bits the value reader hands out; an unreadable value weighs 0. A negative,
  // NaN or infinite weight throws vorn_exception S_INVALID_PARAMETER "Weight should not be
  // negative!".
  double edge_weight(const uint8_t* record, const entity_property_i& prop, uint32_t owner) const;

  // The texts of the named properties of a node (the graph's get_node_s by names).
  STATUS_ENUM node_values(uint32_t id, const std::vector<std::string>& names, std::vector<std::string>& out) const;
  // Every node (edge) type name of the graph, as the storage layer lists them.
  STATUS_ENUM node_type_names(std::vector<std::string>& out) const;
  STATUS_ENUM edge_type_names(std::vector<std::string>& out) const;
  // The graph's node community cache, stamped with the current instance version, for refilling.
  std::vector<int>& refresh_node_community() const;

  // Type schema by name; non-zero (and schema untouched) when the graph has no such type.
  STATUS_ENUM node_schema(const std::string& name, entity_schema_s& schema, bool keep_dirty) const;
  STATUS_ENUM edge_schema(const std::string& name, entity_schema_s& schema, bool keep_dirty) const;

  // Resolves type names in set order (schemas read with the keep-dirty flag set): S_OK with the
  // filter set, or S_INVALID_PARAMETER (7) at the first name the graph lacks. No names: every live
  // type.
  STATUS_ENUM node_filter(const std::set<std::string>& names, type_filter& out) const;
  STATUS_ENUM edge_filter(const std::set<std::string>& names, type_filter& out) const;

 private:
  memdb::graph_data_interface2* graph_;
  memdb::v2::kernels::adjacency_tables tables_;
};

}  // namespace vorn::graph::algorithms
