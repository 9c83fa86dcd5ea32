// offsets: exclusive prefix sums over a table of counts that parallel passes filled row by row
// (one row per worker's piece of the input, one column per group), taken column by column so
// that each group's items sit together and, within a group, each piece's items follow the
// previous piece's. Call it between the counting pass and the pass that places the items.
// Errors: none (no allocation, nothing thrown).
// Thread-safety: stateless; one call works on the caller's arrays alone, serially.
#pragma once
#include <cstddef>

namespace vorn::graph {

// counts[row * stride + col] holds how many items piece `row` has in group `col` (stride >= cols:
// a row may be padded, say to whole cache lines); on return it holds the place of that piece's
// first item of the group. first[col] receives each group's first place and first[cols] the total,
// which is returned.
template <class Count, class First>
Count column_offsets(Count* counts, size_t rows, size_t cols, First* first, size_t stride) {
  Count at = 0;
  for (size_t col = 0; col < cols; ++col) {
    first[col] = at;
    for (size_t row = 0; row < rows; ++row) {
      const Count k = counts[row * stride + col];
      counts[row * stride + col] = at;
      at += k;
    }
  }
  first[cols] = at;
  return at;
}

template <class Count, class First>
Count column_offsets(Count* counts, size_t rows, size_t cols, First* first) {
  return column_offsets(counts, rows, cols, first, cols);
}

}  // namespace vorn::graph
