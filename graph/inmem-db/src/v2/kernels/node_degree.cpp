#include "graph/inmem-db/src/v2/kernels/node_degree.h"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

namespace vorn::graph::memdb::v2::kernels {

using vorn::global::load_type;

namespace {

auto by_degree(bool descending) {
  return [descending](const node_degree_handle& a, const node_degree_handle& b) {
    return descending ? a.degree > b.degree : a.degree < b.degree;
  };
}

void select_first(std::vector<node_degree_handle>& h, size_t k, bool descending) {
  k = std::min(k, h.size());
  const auto cmp = by_degree(descending);
  if (k * 8 < h.size()) {
    std::nth_element(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(k), h.end(), cmp);
    h.resize(k);
    std::sort(h.begin(), h.end(), cmp);
  } else {
    tbb::parallel_sort(h.begin(), h.end(), cmp);
    h.resize(k);
  }
}

}  // namespace

void degree_window(const degree_tables& t, size_t start, size_t count, SearchDirectionType dir,
                   std::vector<uint64_t>& degrees) {
  degrees.assign(count, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const size_t id = start + i;
      if (load_type(t.nodes.record(id)) == EMPTY_TYPE) continue;
      degrees[i] = static_cast<uint64_t>(static_cast<int64_t>(t.degree(id, dir)));
    }
  });
}

void degree_window_serial(const degree_tables& t, size_t start, size_t count, SearchDirectionType dir,
                          std::vector<uint64_t>& degrees) {
  degrees.assign(count, 0);
  for (size_t i = 0; i < count; ++i)
    if (t.nodes.record(start + i)[0] != EMPTY_TYPE)
      degrees[i] = static_cast<uint64_t>(static_cast<int64_t>(t.degree(start + i, dir)));
}

std::vector<node_degree_handle> rank_by_degree(const degree_tables& t, SearchDirectionType dir, size_t k,
                                               bool descending) {
  std::vector<node_degree_handle> h;
  if (k == 0) return h;
  const size_t n = t.nodes.size();
  h.resize(n);
  std::atomic<size_t> used{0};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
    node_degree_handle local[256];
    size_t m = 0;
    auto flush = [&] {
      const size_t at = used.fetch_add(m, std::memory_order_relaxed);
      std::copy(local, local + m, h.begin() + static_cast<std::ptrdiff_t>(at));
      m = 0;
    };
    for (size_t i = r.begin(); i != r.end(); ++i) {
      if (load_type(t.nodes.record(i)) >= EMPTY_TYPE) continue;
      local[m++] = {static_cast<uint32_t>(i), t.degree(i, dir)};
      if (m == 256) flush();
    }
    if (m) flush();
  });
  h.resize(used.load());
  select_first(h, k, descending);
  return h;
}

std::vector<node_degree_handle> rank_by_degree_serial(const degree_tables& t, SearchDirectionType dir, size_t k,
                                                      bool descending) {
  std::vector<node_degree_handle> h;
  if (k == 0) return h;
  for (size_t i = 0; i < t.nodes.size(); ++i)
    if (t.nodes.record(i)[0] < EMPTY_TYPE) h.push_back({static_cast<uint32_t>(i), t.degree(i, dir)});
  std::stable_sort(h.begin(), h.end(), by_degree(descending));
  h.resize(std::min(k, h.size()));
  return h;
}

}  // namespace vorn::graph::memdb::v2::kernels
