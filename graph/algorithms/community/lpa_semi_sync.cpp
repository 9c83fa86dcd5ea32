#include "graph/algorithms/community/lpa_semi_sync.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>

#include "bedrock/huge_pages.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/algorithms/message_passing/coordinator.h"
#include "graph/algorithms/message_passing/mini_batch_node.h"
#include "graph/algorithms/message_passing/run_engine.h"

namespace vorn::graph::algorithms::community {

namespace mp = message_passing;

namespace {
constexpr size_t kAlign = 64;
size_t aligned(size_t bytes) { return (bytes + kAlign - 1) & ~(kAlign - 1); }
}  // namespace

void class_ordered_rows::build(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes) {
  release();
  const size_t n = rows.size();
  class_start.assign(classes.size() + 1, 0);
  for (size_t c = 0; c < classes.size(); ++c) class_start[c + 1] = class_start[c] + classes[c].size();
  if (class_start.back() != n)
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, "colour classes do not hold every node id once");

  // The entry count (over the rows in id order) sizes the block; then each position's id and row
  // length, the offsets as their running sum, and the entries, copied in parallel.
  const uint64_t total = tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, n, 4096), uint64_t{0},
      [&](const tbb::blocked_range<size_t>& r, uint64_t sum) {
        for (size_t v = r.begin(); v != r.end(); ++v) sum += rows[v].size();
        return sum;
      },
      std::plus<>());
  const size_t id_bytes = aligned(n * sizeof(uint32_t));
  const size_t offset_bytes = aligned((n + 1) * sizeof(uint64_t));
  const size_t entry_bytes = aligned(total * sizeof(uint32_t));
  const size_t bytes = id_bytes + offset_bytes + entry_bytes + kAlign;
  block_ = __wrap_malloc_counter(bytes, nullptr);
  if (!block_) throw vorn_exception(S_OUT_OF_MEMORY, "label propagation: the neighbour table was refused");
  auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block_) + kAlign - 1) & ~uintptr_t{kAlign - 1});
  // Filled right away by the workers, then read front to back every epoch: huge pages where the
  // kernel grants them.
  advise_huge_pages(base, bytes - kAlign);
  auto* ids = reinterpret_cast<uint32_t*>(base);
  auto* offs = reinterpret_cast<uint64_t*>(base + id_bytes);
  auto* ents = reinterpret_cast<uint32_t*>(base + id_bytes + offset_bytes);
  tbb::parallel_for(size_t{0}, classes.size(), [&](size_t c) {
    const size_t at = class_start[c];
    tbb::parallel_for(tbb::blocked_range<size_t>(0, classes[c].size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const uint32_t v = classes[c][i];
        ids[at + i] = v;
        offs[at + i + 1] = rows[v].size();
      }
    });
  });
  offs[0] = 0;
  for (size_t p = 0; p < n; ++p) offs[p + 1] += offs[p];
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t p = r.begin(); p != r.end(); ++p) {
      uint32_t* to = ents + offs[p];
      for (const uint32_t e : rows[ids[p]]) *to++ = e & kIdMask;
    }
  });
  id = ids;
  offset = offs;
  entries = ents;
}

void class_ordered_rows::release() noexcept {
  if (block_) __wrap_free_counter(block_, nullptr);
  block_ = nullptr;
  id = nullptr;
  offset = nullptr;
  entries = nullptr;
  class_start.clear();
}

void lpa_semi_sync::load(const mp::pull_layout& layout, uint32_t) {
  rows_ = layout.rows;
  const size_t n = rows_->size();
  label_.resize(n);
  old_.resize(n);
  stale_.assign(n, 1);
  std::iota(label_.begin(), label_.end(), 0u);
  std::iota(old_.begin(), old_.end(), 0u);
}

void lpa_semi_sync::barrier_receive_range(uint64_t, size_t, size_t, const mp::superstep_messages<uint32_t>&) {
  throw vorn_exception(S_INVALID_PARAMETER, "label propagation in colour batches has no plain superstep");
}

void lpa_semi_sync::lay_out(const std::vector<std::vector<uint32_t>>& classes) { ordered_.build(*rows_, classes); }

void lpa_semi_sync::update(size_t first, size_t last) {
  worker& mine = workers_.local();
  std::vector<uint32_t>& labels = mine.scratch.labels;
  uint32_t* label = label_.data();
  uint8_t* stale = stale_.data();
  const uint32_t* entries = ordered_.entries;
  const uint32_t n = static_cast<uint32_t>(label_.size());
  for (size_t p = first; p < last; ++p) {
    const uint32_t v = ordered_.id[p];
    std::atomic_ref<uint8_t> mark(stale[v]);
    if (!mark.load(std::memory_order_relaxed)) continue;
    mark.store(0, std::memory_order_relaxed);
    const uint32_t current = label[v];
    const uint32_t* row = entries + ordered_.offset[p];
    const size_t size = ordered_.offset[p + 1] - ordered_.offset[p];
    if (labels.size() < size) labels.resize(size);
    uint32_t* l = labels.data();
    for (size_t k = 0; k < size; ++k) l[k] = label[row[k]];
    // Labels are node ids, all below n.
    const uint32_t next = mine.scratch.tally.most_frequent_below(n, l, size, current);
    if (next == current) continue;
    label[v] = next;
    mine.changed.push_back(v);
    for (size_t k = 0; k < size; ++k) std::atomic_ref<uint8_t>(stale[row[k]]).store(1, std::memory_order_relaxed);
  }
}

// Small classes run on the calling thread (handing them to the workers costs more than the class);
// small classes with heavy rows are split member by member, the others in chunks.
void lpa_semi_sync::receive_class(uint64_t, size_t colour) {
  // An epoch begins with class 0: the labels changed in the previous one become their old labels,
  // so that old and current labels differ exactly where this epoch changes a label.
  if (colour == 0) {
    tbb::parallel_for(workers_.range(1), [&](const auto& r) {
      for (worker& w : r) {
        for (const uint32_t v : w.changed) old_[v] = label_[v];
        w.changed.clear();
      }
    });
  }
  const size_t first = ordered_.class_start[colour], last = ordered_.class_start[colour + 1];
  size_t grain = 64;
  if (last - first < mp::kSerialClass) {
    if (ordered_.offset[last] - ordered_.offset[first] < mp::kSerialWork) {
      update(first, last);
      return;
    }
    grain = 1;
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(first, last, grain),
                    [&](const tbb::blocked_range<size_t>& r) { update(r.begin(), r.end()); });
}

void lpa_semi_sync::compute(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& labels,
                            uint32_t max_iter, float, float) {
  const graph_access g(graph);
  if (g.node_id_size() == 0) {
    labels.clear();
    return;
  }
  struct cleanup {
    lpa_semi_sync& run;
    ~cleanup() {
      run.ordered_.release();
      run.workers_.clear();
      run.label_ = {};
      run.old_ = {};
      run.stale_ = {};
    }
  } at_end{*this};
  mp::coordinator<uint32_t, uint32_t> coord(g, *this, "", "");
  const size_t n = coord.load_all_vertices(0, false);
  mp::run_engine(coord, 0u, mp::mini_batch_node<uint32_t, uint32_t>{&coord, max_iter, 0.0f, 1});
  labels.resize(n);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) labels[i] = node_score<uint32_t>{static_cast<uint32_t>(i), label_[i]};
  });
}

std::vector<uint32_t> lpa_semi_sync_serial(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes,
                                           uint32_t max_iter) {
  const size_t n = rows.size();
  std::vector<uint32_t> value(n), old(n, 0);
  for (size_t v = 0; v < n; ++v) value[v] = static_cast<uint32_t>(v);
  std::vector<uint32_t> labels;
  for (uint64_t i = 0;;) {
    for (const auto& members : classes)
      for (const uint32_t v : members) {
        labels.clear();
        for (const uint32_t x : rows[v]) labels.push_back(value[x & kIdMask]);
        old[v] = value[v];
        value[v] = most_frequent_label(labels, value[v]);
      }
    size_t changed = 0;
    for (size_t v = 0; v < n; ++v) changed += value[v] != old[v];
    if (changed == 0 || changed == n) break;
    if (++i > max_iter) break;
  }
  return value;
}

}  // namespace vorn::graph::algorithms::community
