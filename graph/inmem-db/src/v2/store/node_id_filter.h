// Parallel filter of node ids: the ids of a window [lo, hi) that pass a test, ascending.
//
// Algorithm: blocked filter with ordered concatenation. The window is cut into blocks of BLOCK ids;
// the blocks are tested in parallel, each collecting its passing ids (ascending) into its own
// vector; a serial scan over the block sizes gives each block its place, and the blocks are copied
// into the output in parallel. Chosen over per-worker runs merged by a heap: blocks are fixed by the
// ids, not by the scheduler, so the output and the work are the same for any number of workers;
// the output is sized once, and each passing id is copied exactly once.
//
// Thread-safety: the test runs on many workers at once and must only read.
#pragma once
#include <cstdint>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace vorn::graph::memdb::v2 {

struct node_id_filter_result {
  size_t total = 0;
  size_t runs = 0;  // blocks that held passing ids
};

template <class Test>
node_id_filter_result filter_node_ids(size_t lo, size_t hi, Test&& test, std::vector<uint32_t>& out) {
  constexpr size_t BLOCK = 16384;
  node_id_filter_result res;
  if (hi <= lo) {
    out.clear();
    return res;
  }
  const size_t blocks = (hi - lo + BLOCK - 1) / BLOCK;
  std::vector<std::vector<uint32_t>> found(blocks);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b < r.end(); ++b) {
      auto& f = found[b];
      for (size_t id = lo + b * BLOCK, end = std::min(hi, lo + (b + 1) * BLOCK); id < end; ++id)
        if (test(static_cast<uint32_t>(id))) f.push_back(static_cast<uint32_t>(id));
    }
  });
  std::vector<size_t> at(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    at[b] = res.total;
    res.total += found[b].size();
    res.runs += !found[b].empty();
  }
  out.clear();
  out.resize(res.total);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, blocks, 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t b = r.begin(); b < r.end(); ++b) std::copy(found[b].begin(), found[b].end(), out.begin() + at[b]);
  });
  return res;
}

// Serial verifier: the same ids by a plain loop.
template <class Test>
std::vector<uint32_t> serial_filter_node_ids(size_t lo, size_t hi, Test&& test) {
  std::vector<uint32_t> out;
  for (size_t id = lo; id < hi; ++id)
    if (test(static_cast<uint32_t>(id))) out.push_back(static_cast<uint32_t>(id));
  return out;
}

}  // namespace vorn::graph::memdb::v2
