#include "graph/algorithms/message_passing/colour_classes.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"

namespace vorn::graph::algorithms::message_passing {

namespace {

constexpr const char* kSource = "graph/algorithms/message_passing/coordinator";
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Free-colour marks of one worker: mark(c) for the colours a node's neighbours hold, then first_free.
class colour_marks {
 public:
  void start(uint32_t palette) {
    if (marks_.size() < palette) marks_.resize(palette, 0);
    if (++stamp_ == 0) {
      std::fill(marks_.begin(), marks_.end(), 0);
      stamp_ = 1;
    }
  }
  void mark(uint32_t c) { marks_[c] = stamp_; }
  uint32_t first_free(uint32_t palette) const {
    for (uint32_t c = 0; c < palette; ++c)
      if (marks_[c] != stamp_) return c;
    return kNone;
  }

 private:
  std::vector<uint32_t> marks_;
  uint32_t stamp_ = 0;
};

}  // namespace

void colour_classes(const adj_rows& rows, std::vector<std::vector<uint32_t>>& classes) {
  classes.clear();
  const uint32_t n = static_cast<uint32_t>(rows.size());
  if (n == 0) return;
  // before: the colours as they stood when the current pass began (what a block reads of the
  // others). Only the ids of a pass change colour, so it is brought up to date over those alone.
  std::vector<uint32_t> colour(n, kNone), before;
  colour[0] = 0;
  before = colour;
  uint32_t palette = 16;
  std::vector<uint32_t> need(n - 1);
  std::iota(need.begin(), need.end(), 1u);
  tbb::enumerable_thread_specific<colour_marks> marks;
  // Ids the next pass colours again, flagged by the conflict check. Only ids of the current pass can
  // be flagged: an id coloured in an earlier pass keeps its colour, which every id of this pass saw
  // (as it stood when the pass began) and avoided. So the next pass's list is the flagged part of
  // this one, already ascending, with no sort.
  std::vector<uint8_t> again(n, 0);

  while (!need.empty()) {
    // The members of each block, as runs of the ascending need list.
    std::vector<size_t> runs{0};
    for (size_t i = 1; i < need.size(); ++i)
      if (need[i] / kColourBlock != need[i - 1] / kColourBlock) runs.push_back(i);
    runs.push_back(need.size());

    tbb::parallel_for(size_t{0}, runs.size() - 1, [&](size_t b) {
      colour_marks& m = marks.local();
      for (size_t i = runs[b]; i < runs[b + 1]; ++i) {
        const uint32_t v = need[i];
        const uint32_t block = v / kColourBlock;
        m.start(palette);
        for (const uint32_t e : rows[v]) {
          const uint32_t u = e & kIdMask;
          if (u == v || u >= n) continue;
          const uint32_t c = u / kColourBlock == block ? colour[u] : before[u];
          if (c < palette) m.mark(c);
        }
        colour[v] = m.first_free(palette);
      }
    });

    // Ids left uncoloured, and the larger end of every pair of neighbours that took one colour.
    // Both ends of such a pair are ids of this pass, so the smaller end finds it: only larger
    // neighbours are read. Several workers may flag one id, all with the same value.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, need.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const uint32_t v = need[i];
        if (colour[v] == kNone) {
          std::atomic_ref<uint8_t>(again[v]).store(1, std::memory_order_relaxed);
          continue;
        }
        for (const uint32_t e : rows[v]) {
          const uint32_t u = e & kIdMask;
          if (u > v && u < n && colour[u] == colour[v])
            std::atomic_ref<uint8_t>(again[u]).store(1, std::memory_order_relaxed);
        }
      }
    });
    std::vector<uint32_t> next;
    for (const uint32_t v : need)
      if (again[v]) {
        again[v] = 0;
        next.push_back(v);
      }
    bool used_up = false;
    for (const uint32_t v : next) {
      used_up = used_up || colour[v] == kNone;
      colour[v] = kNone;
    }
    if (used_up) {
      palette *= 2;
      VORN_LOG(0, 2, kSource) << "Graph colors were used up, expand the color options, new colors' number: "
                              << palette;
    }
    VORN_LOG(0, 2, kSource) << "Re-coloring, need_color size is: " << next.size();
    for (const uint32_t v : need) before[v] = colour[v];
    need.swap(next);
  }

  uint32_t used = 0;
  for (const uint32_t c : colour) used = std::max(used, c + 1);
  classes.assign(used, {});
  for (uint32_t v = 0; v < n; ++v) classes[colour[v]].push_back(v);
  if (!is_proper_colouring(rows, classes))
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, "graph colouring left two neighbours in one class");
}

bool is_proper_colouring(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes) {
  const size_t n = rows.size();
  std::vector<uint32_t> colour(n, kNone);
  for (size_t c = 0; c < classes.size(); ++c)
    for (const uint32_t v : classes[c]) {
      if (v >= n || colour[v] != kNone) return false;
      colour[v] = static_cast<uint32_t>(c);
    }
  std::atomic<bool> ok{true};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t v = r.begin(); v != r.end() && ok.load(std::memory_order_relaxed); ++v) {
      if (colour[v] == kNone) {
        ok = false;
        return;
      }
      for (const uint32_t e : rows[v]) {
        const uint32_t u = e & kIdMask;
        if (u != v && u < n && colour[u] == colour[v]) {
          ok = false;
          return;
        }
      }
    }
  });
  return ok.load();
}

}  // namespace vorn::graph::algorithms::message_passing
