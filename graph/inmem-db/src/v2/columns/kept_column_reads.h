// A read of a few node property columns for listed ids straight into the caller's buffer, served
// only by the graph's kept columns (store/node_column_cache.h).
//
// What it is for: a caller that owns its output (a numpy array made empty) and holds its ids in
// their own integer width skips the copy of the ids into uint32 values and the zeroing of a fresh
// output vector; the gather is the kept-column read of the flat column read, split over the
// workers in chunks (a list of a few thousand ids or fewer runs on the calling thread alone).
//
// It serves only the plain case and refuses everything else by returning false, never by throwing:
// a graph that is not a loaded in-memory graph, no ids or no names, more names than the kept-column
// reads take, a name the type lacks or of another width, a column whose records do not hold it,
// a column not kept (and not due to be built: a refused read adds nothing to a column's demand),
// a first id that is not a live node of `type_i`, an id past the table (a negative int64 id is
// past it) or a live node of another type anywhere in the list. The caller then reads the checked
// way, which gives that case's answer or refusal; a refused read may have written any cells.
// A served read writes every cell: n rows of names.size() cells, row-major; an empty record's
// cells and those of a column whose cells are all missing hold `fill`.
//
// Thread-safety: a read of the graph (it takes the graph's reader guard).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::memdb::v2 {

// T is int, long long, float or double; Id is int64_t or uint32_t.
template <class T, class Id>
WEAVE_API bool read_kept_node_columns(graph_data_interface2& graph, uint8_t type_i, const Id* ids, size_t n,
                            const std::vector<std::string>& names, T fill, T* cells) noexcept;

}  // namespace vorn::graph::memdb::v2
