// graph_access: what an algorithm reads of a loaded graph, through a header that stays small. The
// algorithm files include this instead of the graph interface (whose result containers pull in the
// concurrent containers of oneTBB): the record tables in place, the schema lookups by name, and the
// type-name resolution every algorithm starts with.
//
// The tables are the graph's own (not copies); they stay valid while the caller keeps the graph
// unchanged, which every algorithm call requires. Node ids run over the whole node table, deleted
// records included.
//
// Errors: lookups return a STATUS_ENUM; view() throws vorn_exception S_OUT_OF_MEMORY (68) when the
// allocation tracker refuses the view's memory; nothing else throws.
// Thread-safety: read-only; any number of workers may read at once while no writer runs.
#pragma once
#include <bitset>
#include <cstdint>
#include <set>
#include <string>

#include "common/records/visibility.h"
#include "common/records/schema.h"
#include "common/records/status.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/rel_records.h"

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

// The fields of one edge record, read from its address (the record layout is in rel_records.h).
inline const vorn::global::rel_entity_ref& edge_rec(const uint8_t* rec) noexcept {
  return *reinterpret_cast<const vorn::global::rel_entity_ref*>(rec);
}
inline uint32_t rec_other(const uint8_t* rec) noexcept { return edge_rec(rec).other_id(); }
inline uint16_t rec_rel(const uint8_t* rec) noexcept { return edge_rec(rec).rel_id(); }

// A set of 8-bit type ids. Empty sets are told apart by the callers (most read "no names given" as
// "every live type").
class WEAVE_API type_set {
 public:
  void add(uint8_t t) noexcept { bits_.set(t); }
  bool has(uint8_t t) const noexcept { return bits_.test(t); }
  bool empty() const noexcept { return bits_.none(); }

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
  explicit graph_access(memdb::graph_data_interface2* graph) noexcept : graph_(graph) {}

  memdb::graph_data_interface2* graph() const noexcept { return graph_; }
  bool valid() const noexcept { return graph_ != nullptr; }

  // The graph's compact adjacency view (built on first use after a write); throws vorn_exception
  // S_OUT_OF_MEMORY (68) when the allocation tracker refuses its memory.
  adjacency_view_ref view() const { return memdb::v2::kernels::adjacency_view_of(*graph_); }

  // The record tables, owned by the graph.
  const node_table& nodes() const;
  const rel_table& out_table() const;
  const rel_table& in_table() const;
  // The plain adjacency table, null while it is detached.
  const std::vector<std::vector<uint32_t>>* adj_table() const;
  // Number of node ids: node table records, deleted ones included.
  size_t node_count() const { return nodes().size(); }
  uint8_t node_type(size_t id) const { return vorn::global::load_type(nodes().record(id)); }

  // The value of an edge property for one edge record of owner's out- or in-row, in its 64-bit
  // form (integers by value, float32 and float64 as the bits of the double); false when the value
  // is missing or cannot be read.
  bool edge_value(const uint8_t* record, const entity_property_i& prop, uint32_t owner, int64_t& out) const;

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
};

}  // namespace vorn::graph::algorithms
