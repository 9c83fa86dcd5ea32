// Data-parallel steps of the batch node and edge writes: checking and normalising property rows,
// resolving edge ends through storage, collecting failed rows, and handing them to the caller.
// Each pass runs inside one write call on the task scheduler and writes only its own rows' slots,
// the concurrent sets/vectors it is given, or a position taken from an atomic counter.
// Included by the write operations' .cpp files only (it pulls in oneTBB concurrent containers).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <oneapi/tbb/concurrent_unordered_set.h>
#include <oneapi/tbb/concurrent_vector.h>

#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"
#include "graph/inmem-db/src/v2/graph_interface_types.h"

namespace vorn::graph::memdb::v2 {

using prop_row = std::map<std::string, std::string>;
using value_row = std::vector<std::string>;
using row_set = tbb::concurrent_unordered_set<uint64_t>;
using row_list = tbb::concurrent_vector<uint64_t>;

// One value text per property of the schema, in schema order: the row's text, or the default.
void normalise_row(const entity_schema_s& schema, const prop_row& row, value_row& out);

// Rows failing the property check go to `bad`; the others are normalised into values[i].
void check_and_normalise(const entity_schema_s& schema, const std::vector<prop_row>& rows,
                         std::vector<value_row>& values, row_set& bad);

// Moves the value rows of the rows not in `bad`, in row order, into `packed`, and records for each
// packed position its row number in `index_map` (identity when nothing is bad).
void pack_good_rows(std::vector<value_row>& values, const row_set& bad, std::vector<value_row>& packed,
                    std::vector<uint64_t>& index_map);

// Replaces the caller's failed rows by the rows of `bad`, in no defined order.
void copy_failed_rows(const row_set& bad, std::vector<long long>& failed);

// Outcome of resolving the two ends of every edge row.
struct resolved_rows {
  std::vector<uint32_t> start_ids, end_ids;  // 0x7ffffffe while unresolved
  std::vector<uint8_t> invalid;              // one byte per row: property check failed
  std::vector<value_row> values;             // normalised rows (empty for failing rows)
  row_list missing_start, missing_end;       // unresolved ends (placeholder mode only)
  explicit resolved_rows(size_t n)
      : start_ids(n, NO_NODE_ID), end_ids(n, NO_NODE_ID), invalid(n, 0), values(n) {}
};

// A node key resolved through storage (bit 31 cleared); an id that is not a live record of the node
// table counts as unresolved, so no edge is ever written beside a record that is not there.
uint32_t resolve_key(storage::storage_interface2& storage, const node_entity& key,
                     const vorn::global::node_table& nodes);

// Resolve both ends of every row (batched storage reads), then check and normalise; a row stops at
// its first failure (an unresolved start leaves the end unresolved, an unresolved end leaves the
// row unchecked).
void resolve_with_check(storage::storage_interface2& storage, const entity_schema_s& schema,
                        const std::vector<node_entity>& starts, const std::vector<node_entity>& ends,
                        const std::vector<prop_row>& rows, const vorn::global::node_table& nodes, resolved_rows& out);
// Check and normalise first; then resolve both ends, listing the rows whose start or end is missing.
void resolve_listing_missing(storage::storage_interface2& storage, const entity_schema_s& schema,
                             const std::vector<node_entity>& starts, const std::vector<node_entity>& ends,
                             const std::vector<prop_row>& rows, const vorn::global::node_table& nodes,
                             resolved_rows& out);
// Rows with an unresolved end or a failed property check.
void collect_failed(const resolved_rows& r, row_set& bad);

}  // namespace vorn::graph::memdb::v2
