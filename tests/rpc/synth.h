// Encodings derived from the record table alone: what a record must write when default-constructed,
// a filled instance with one element in every container, the same with one field left out, and
// encodings cut short inside a list so that its second element fails to decode.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/rpc/record_table.h"
#include "tests/rpc/wire.h"

namespace vorn::rpc_test {

struct synth_options {
  bool filled = false;        // false: what a default-constructed record writes
  int16_t omit = -1;          // top-level field left out
  int16_t defaulted = -1;     // top-level field written with its default value
  int16_t cut_field = -1;     // top-level field whose value is cut short
  int cut_level = 0;          // list level, along the first element, where the cut happens
};

// The events of the record under the options. A filled record sets every field, optional ones too,
// with distinct values: one element in each list and one entry in each map, 64-bit integers above
// the 32-bit range (except in vectors of unsigned 32-bit integers), enumerations at 7 (no
// enumerator). A cut ends the events after the first of three announced elements of the list at
// cut_level: the lists above it announce three elements, the maps one entry, and the path follows
// the first element.
events synthesize(const record_row& record, const synth_options& options);

// After decoding a cut encoding fails, the element counts that re-encoding the record shows for the
// containers on the path, outermost first: an appended list keeps only completed elements, a resized
// list its announced count, a map the entry inserted before its value was decoded.
std::vector<int64_t> counts_after_cut(const field_row& field, int cut_level);

// The element counts of the first n container headers of field `id` (top level) in `ev`.
std::vector<int64_t> counts_in(const events& ev, int16_t id, size_t n);

}  // namespace vorn::rpc_test
