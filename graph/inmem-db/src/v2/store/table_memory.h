// The memory a graph's node table and the row headers of its two relation tables hold (by
// capacity), held against the memory tracker's global limit; the edge records inside the rows are
// counted by the rows themselves (row_bytes).
//
// make_room(rel, n) charges the tables as they will be once each covers n node ids (a table that
// grows takes max(2 x capacity, n)) and throws std::bad_alloc, nothing charged or changed, when the
// limit refuses. settle(rel) brings the charge to the capacities held now: called after a growth
// and when tables are put in place. The charge goes with the manager (forget, from its destructor).
//
// Thread-safety: the calls for one manager follow the table writes they go with (one writer); calls
// for different managers may run together.
#pragma once
#include <cstdint>

#include "graph/inmem-db/src/v2/store/graph_db_rel_manager.h"

namespace vorn::graph::memdb::v2 {

WEAVE_API void make_room(graph_db_rel_manager& rel, uint64_t n);
WEAVE_API void settle(graph_db_rel_manager& rel) noexcept;
// Bytes charged for the manager's tables now.
WEAVE_API uint64_t table_bytes_held(const graph_db_rel_manager& rel) noexcept;
void forget(const graph_db_rel_manager& rel) noexcept;

}  // namespace vorn::graph::memdb::v2
