#include "graph/inmem-db/src/v2/kernels/type_count.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_reduce.h>

namespace vorn::graph::memdb::v2::kernels {

namespace {

template <class PerId>
uint64_t sum_over(size_t n, size_t grain, const PerId& per_id) {
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, n, grain), uint64_t{0},
      [&](const tbb::blocked_range<size_t>& r, uint64_t acc) {
        for (size_t i = r.begin(); i != r.end(); ++i) acc += per_id(i);
        return acc;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
}

uint64_t count_type_in_row(const vorn::global::rel_table& t, size_t s, uint8_t type_i) {
  const uint8_t* p = t.record(s, 0);
  const size_t n = t.row_size(s);
  uint64_t c = 0;
  for (size_t k = 0; k < n; ++k, p += t.width) c += (*p == type_i);
  return c;
}

}  // namespace

uint64_t count_node_type(const vorn::global::node_table& nodes, uint8_t type_i) {
  // Reads only: no writer runs during a count, so the type bytes are read plainly (strided loads the
  // compiler can unroll) rather than one relaxed atomic load each.
  const uint8_t* base = nodes.data();
  const size_t w = nodes.width();
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, nodes.size(), 16384), uint64_t{0},
      [&](const tbb::blocked_range<size_t>& r, uint64_t acc) {
        const uint8_t* p = base + r.begin() * w;
        for (size_t i = r.begin(); i != r.end(); ++i, p += w) acc += (*p == type_i);
        return acc;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
}

uint64_t count_node_type_serial(const vorn::global::node_table& nodes, uint8_t type_i) {
  uint64_t c = 0;
  for (size_t i = 0; i < nodes.size(); ++i) c += nodes.record(i)[0] == type_i;
  return c;
}

uint64_t count_edge_type(const vorn::global::rel_table& out_table, uint8_t type_i) {
  return sum_over(out_table.size(), 1024, [&](size_t s) { return count_type_in_row(out_table, s, type_i); });
}

uint64_t count_edge_type(const adjacency_view& view, uint8_t type_i) {
  const uint8_t* types = view.edge_types(side_out);
  return tbb::parallel_reduce(
      tbb::blocked_range<uint64_t>(0, view.entry_count(side_out), 1 << 16), uint64_t{0},
      [&](const tbb::blocked_range<uint64_t>& r, uint64_t acc) {
        for (uint64_t i = r.begin(); i != r.end(); ++i) acc += types[i] == type_i;
        return acc;
      },
      [](uint64_t a, uint64_t b) { return a + b; });
}

uint64_t count_edge_type_serial(const vorn::global::rel_table& out_table, uint8_t type_i) {
  uint64_t c = 0;
  for (size_t s = 0; s < out_table.size(); ++s)
    for (size_t k = 0; k < out_table.row_size(s); ++k) c += out_table.record(s, k)[0] == type_i;
  return c;
}

uint64_t count_records(const vorn::global::rel_table& table) {
  return sum_over(table.size(), 8192, [&](size_t s) -> uint64_t { return table.row_size(s); });
}

uint64_t count_records_serial(const vorn::global::rel_table& table) {
  uint64_t c = 0;
  for (size_t s = 0; s < table.size(); ++s) c += table.row_size(s);
  return c;
}

}  // namespace vorn::graph::memdb::v2::kernels
