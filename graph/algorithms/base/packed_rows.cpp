#include "graph/algorithms/base/packed_rows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/huge_pages.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms {

namespace kn = memdb::v2::kernels;

namespace {

std::array<std::atomic<uint64_t>, 3> packings{};

kn::topology_kind kind_of(row_part part) noexcept {
  switch (part) {
    case row_part::in_entries:
      return kn::topology_kind::senders_in;
    case row_part::all_entries:
      return kn::topology_kind::senders_all;
    case row_part::out_entries:
      break;
  }
  return kn::topology_kind::out_rows;
}

}  // namespace

packed_rows::block packed_rows::take(size_t bytes) {
  if (void* p = __wrap_malloc_counter(bytes, nullptr)) {
    advise_huge_pages(p, bytes);
    return {p, bytes, true};
  }
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  advise_huge_pages(p, bytes);
  return {p, bytes, false};
}

void packed_rows::release(const block& b) noexcept {
  if (b.tracked) __wrap_free_counter(b.block, nullptr);
  else std::free(b.block);
}

packed_rows::~packed_rows() {
  release(head_);
  release(entries_);
}

std::shared_ptr<const packed_rows> packed_rows::pack(const adj_rows& rows, row_part part) {
  packings[static_cast<size_t>(part)].fetch_add(1, std::memory_order_relaxed);
  const size_t n = rows.size();
  const bool degrees = part != row_part::out_entries;
  std::shared_ptr<packed_rows> p(new packed_rows(n, part));
  p->head_ = take((n + 1) * sizeof(uint64_t) + (degrees ? n * sizeof(float) : 0));
  auto* first = static_cast<uint64_t*>(p->head_.block);
  float* degree = degrees ? reinterpret_cast<float*>(first + n + 1) : nullptr;
  // The in-entries lead a row, the out-entries follow.
  const auto range = [&](const std::vector<uint32_t>& row) -> std::pair<size_t, size_t> {
    switch (part) {
      case row_part::in_entries:
        return {0, first_out_entry(row)};
      case row_part::all_entries:
        return {0, row.size()};
      case row_part::out_entries:
        break;
    }
    return {first_out_entry(row), row.size()};
  };
  const auto each_entry = [&](size_t v, std::pair<size_t, size_t> at, auto&& fn) {
    const uint32_t* entry = rows[v].data();
    for (size_t k = at.first; k < at.second; ++k) {
      const uint32_t u = entry[k] & kIdMask;
      if (u != v) fn(u);
    }
  };
  first[0] = 0;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 2048), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t v = r.begin(); v != r.end(); ++v) {
      const std::vector<uint32_t>& row = rows[v];
      const auto at = range(row);
      uint64_t c = 0;
      each_entry(v, at, [&](uint32_t) { ++c; });
      first[v + 1] = c;
      if (degrees)
        degree[v] = static_cast<float>(
            static_cast<uint32_t>(part == row_part::all_entries ? row.size() : row.size() - at.second));
    }
  });
  for (size_t v = 0; v < n; ++v) first[v + 1] += first[v];
  p->entries_ = take(std::max<uint64_t>(first[n], 1) * sizeof(uint32_t));
  auto* entries = static_cast<uint32_t*>(p->entries_.block);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 2048), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t v = r.begin(); v != r.end(); ++v) {
      uint32_t* at = entries + first[v];
      each_entry(v, range(rows[v]), [&](uint32_t u) { *at++ = u; });
    }
  });
  return p;
}

std::shared_ptr<const packed_rows> packed_rows_of(memdb::graph_data_interface2* graph, const adj_rows& rows,
                                                  row_part part) {
  const kn::topology_kind kind = kind_of(part);
  kn::topology_stamp stamp;
  const bool keeps = graph && memdb::v2::topology_stamp_of(*graph, stamp);
  if (keeps) {
    auto found = std::dynamic_pointer_cast<const packed_rows>(memdb::v2::kept_topology(*graph, kind, stamp));
    if (found && found->ids() == rows.size() && found->part() == part) return found;
  }
  auto packed = packed_rows::pack(rows, part);
  if (keeps && packed->tracked()) memdb::v2::keep_topology(*graph, kind, stamp, packed);
  return packed;
}

uint64_t row_packings(row_part part) noexcept {
  return packings[static_cast<size_t>(part)].load(std::memory_order_relaxed);
}

}  // namespace vorn::graph::algorithms
