#include "graph/algorithms/message_passing/colour_classes.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <memory>
#include <numeric>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "bedrock/huge_pages.h"
#include "bedrock/log.h"
#include "bedrock/vorn_exception.h"
#include "common/kernel/src/memory_tracker.h"
#include "graph/inmem-db/src/v2/kernels/topology_cache.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::message_passing {

namespace {

constexpr const char* kColourClassesLog = "graph/algorithms/message_passing/coordinator";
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
  bool marked(uint32_t c) const { return marks_[c] == stamp_; }
  uint32_t first_free(uint32_t palette, uint32_t from = 0) const {
    for (uint32_t c = from; c < palette; ++c)
      if (marks_[c] != stamp_) return c;
    return kNone;
  }

 private:
  std::vector<uint32_t> marks_;
  uint32_t stamp_ = 0;
};
using worker_marks = tbb::enumerable_thread_specific<colour_marks>;

// An id still to colour after the first pass, with what it needs to know of its row:
//   - the colours below kBitColours of its settled neighbours (whose colours no longer change), as
//     bits: read from the row when the id first goes back in need, then pushed to it by each
//     neighbour as that neighbour settles;
//   - from the front of its slice of the scratch array, the neighbours of its own block that were
//     pending then (the colouring reads their colours), then the smaller ones of other blocks (the
//     conflict check reads those), then the larger ones of other blocks. Entries that settled
//     since stay until they are more than half of the second list (stale counts them, as a hint
//     only): their colours are in the bits, so the id never takes one of them and they never show
//     as a conflict.
//   - when the id settles, it pushes its colour to the neighbours of its slice that are still
//     pending: every neighbour that could be was pending when the slice was filled, so the id's
//     settled neighbours, most of a hub's row, are never read again.
// Colours of kBitColours and above are not kept: an id that finds every colour below it taken
// reads its whole row, as the first pass does.
constexpr uint32_t kBitColours = 256;
constexpr uint32_t kWords = kBitColours / 64;

struct to_colour {
  uint32_t v = 0;
  uint32_t same = 0;
  uint32_t smaller = 0;
  uint32_t larger = 0;
  uint32_t stale = 0;
  uint64_t at = 0;
  uint64_t bits[kWords] = {};
};

inline void set_bit(uint64_t* bits, uint32_t c) { bits[c / 64] |= uint64_t{1} << (c % 64); }

// The smallest colour below limit (at most kBitColours) whose bit is clear, or kNone.
inline uint32_t first_clear(const uint64_t* bits, uint32_t limit) {
  for (uint32_t w = 0; w < kWords && w * 64 < limit; ++w) {
    uint64_t clear = ~bits[w];
    if (limit - w * 64 < 64) clear &= (uint64_t{1} << (limit - w * 64)) - 1;
    if (clear) return w * 64 + static_cast<uint32_t>(std::countr_zero(clear));
  }
  return kNone;
}

// The members of each colour block, as runs [runs[b], runs[b + 1]) of an ascending list.
template <class Id>
std::vector<size_t> block_runs(size_t size, Id&& id_at) {
  std::vector<size_t> runs{0};
  for (size_t i = 1; i < size; ++i)
    if (id_at(i) / kColourBlock != id_at(i - 1) / kColourBlock) runs.push_back(i);
  runs.push_back(size);
  return runs;
}

// A repair pass over fewer ids than this runs on the calling thread: the late passes of a skewed
// graph colour a few dozen hubs each, and waking the workers for them costs more than the pass.
constexpr size_t kSerialPass = 4096;

// fn(blocked_range) over [0, size), in parallel unless the pass is small.
template <class Fn>
void over(size_t size, size_t grain, size_t pass, Fn&& fn) {
  const tbb::blocked_range<size_t> all(0, size, grain);
  if (pass < kSerialPass) fn(all);
  else tbb::parallel_for(all, fn);
}

constexpr const char* kUsedUp = "Graph colors were used up, expand the color options, new colors' number: ";
constexpr const char* kRecolouring = "Re-coloring, need_color size is: ";

// Ends a pass: doubles the palette when an id of the next pass found no free colour, and logs.
// lines, when given, receives the texts too.
void end_pass(bool used_up, size_t next, uint32_t& palette, std::vector<std::string>* lines) {
  if (used_up) {
    palette *= 2;
    VORN_LOG(0, 2, kColourClassesLog) << kUsedUp << palette;
    if (lines) lines->push_back(kUsedUp + std::to_string(palette));
  }
  VORN_LOG(0, 2, kColourClassesLog) << kRecolouring << next;
  if (lines) lines->push_back(kRecolouring + std::to_string(next));
}

std::atomic<uint64_t> colourings{0};

// Sized first, so that no class grows by reallocation.
void group(const std::vector<uint32_t>& colour, std::vector<std::vector<uint32_t>>& classes) {
  std::vector<uint32_t> size;
  for (const uint32_t c : colour) {
    if (c >= size.size()) size.resize(size_t{c} + 1, 0);
    ++size[c];
  }
  classes.assign(size.size(), {});
  for (size_t c = 0; c < size.size(); ++c) classes[c].reserve(size[c]);
  for (uint32_t v = 0; v < colour.size(); ++v) classes[colour[v]].push_back(v);
}

}  // namespace

namespace {

// One run of colour_classes, phase by phase (see the comment on colour_classes below): the state the
// phases share, each phase a member.
class colouring_run {
 public:
  colouring_run(const adj_rows& rows, std::vector<std::string>* lines)
      : rows_(rows), n_(static_cast<uint32_t>(rows.size())), lines_(lines), again_(n_, 0) {
    colour.assign(n_, kNone);
    colour[0] = 0;
  }

  // The first pass, over every id but 0, with its conflict checks; ends by logging the pass.
  void first_pass();
  // The ids of the first pass's conflicts, each with a slice of the scratch array sized by its row,
  // and the slices filled: settled neighbours' colours into the bits, pending neighbours into the
  // lists. Afterwards the ids in need are uncoloured.
  void collect_need();
  void fill_slices();
  // Repair passes until no id is in need.
  void repair();

  std::vector<uint32_t> colour;

 private:
  // 0 without a conflict, 1 with one (or no colour), 2 when a smaller neighbour's block is still in
  // progress (all_done false) and no conflict was seen.
  uint8_t check(uint32_t v, bool all_done) const;
  // An id whose bits are all taken below a palette larger than kBitColours: the colouring of the
  // first pass over its whole row, seeing pending ids of other blocks as uncoloured.
  uint32_t from_row(uint32_t v, colour_marks& m) const;
  // The phases of one repair pass.
  void colour_need();
  void flag_conflicts();
  void take_next();
  void push_settled();
  void compact_slices();

  const adj_rows& rows_;
  const uint32_t n_;
  std::vector<std::string>* lines_;
  uint32_t palette_ = 16;
  worker_marks marks_;
  std::vector<uint8_t> again_;  // flags the ids of the next pass
  std::unique_ptr<std::atomic<uint8_t>[]> done_;  // first pass: the blocks finished
  big_vector<to_colour> need_, next_;
  big_vector<uint32_t> scratch_;
  // in_need flags the ids of the current pass; slot gives an id of the next pass its place there,
  // and is kNone for every other id.
  std::vector<uint8_t> in_need_;
  std::vector<uint32_t> slot_;
  // The same as a bit per id (set where slot is not kNone), which the pushes test first: it stays
  // in cache, and most neighbours a settling id lists have settled too.
  std::vector<uint64_t> pending_bit_;
};

uint8_t colouring_run::check(uint32_t v, bool all_done) const {
  const uint32_t c = colour[v];
  if (c == kNone) return uint8_t{1};
  const uint32_t block = v / kColourBlock;
  bool open = false;
  for (const uint32_t e : rows_[v]) {
    const uint32_t u = e & kIdMask;
    if (u >= v) continue;
    if (!all_done && u / kColourBlock != block && !done_[u / kColourBlock].load(std::memory_order_acquire)) {
      open = true;
      continue;
    }
    if (colour[u] == c) return uint8_t{1};
  }
  return open ? uint8_t{2} : uint8_t{0};
}

// The blocks are taken in ascending order from a shared counter, and a block checks its ids for
// conflicts right after colouring them, while their rows are still in cache: a conflict is with a
// smaller neighbour of another block, whose colour is final once that block is done. An id with
// such a neighbour in a block still in progress (one of the few taken at the same time) is checked
// after the pass.
void colouring_run::first_pass() {
  const uint32_t n = n_;
  const size_t blocks = (size_t{n} + kColourBlock - 1) / kColourBlock;
  done_.reset(new std::atomic<uint8_t>[blocks]);
  for (size_t b = 0; b < blocks; ++b) done_[b].store(0, std::memory_order_relaxed);
  std::atomic<size_t> next_block{0};
  tbb::enumerable_thread_specific<std::vector<uint32_t>> unsure;
  const int takers = std::max(1, tbb::this_task_arena::max_concurrency());
  tbb::parallel_for(0, takers, [&](int) {
    colour_marks& m = marks_.local();
    std::vector<uint32_t>& later = unsure.local();
    for (size_t b; (b = next_block.fetch_add(1, std::memory_order_relaxed)) < blocks;) {
      const uint32_t first = std::max<uint32_t>(1, static_cast<uint32_t>(b * kColourBlock));
      const uint32_t last = static_cast<uint32_t>(std::min<size_t>(n, (b + 1) * kColourBlock));
      for (uint32_t v = first; v < last; ++v) {
        m.start(palette_);
        for (const uint32_t e : rows_[v]) {
          const uint32_t u = e & kIdMask;
          if (u == v || u >= n) continue;
          const uint32_t c = u / kColourBlock == b ? colour[u] : u == 0 ? 0u : kNone;
          if (c < palette_) m.mark(c);
        }
        colour[v] = m.first_free(palette_);
      }
      for (uint32_t v = first; v < last; ++v) {
        const uint8_t verdict = check(v, false);
        again_[v] = verdict == 1;
        if (verdict == 2) later.push_back(v);
      }
      done_[b].store(1, std::memory_order_release);
    }
  });
  tbb::parallel_for(unsure.range(), [&](const auto& lists) {
    for (const std::vector<uint32_t>& later : lists)
      for (const uint32_t v : later) again_[v] = check(v, true);
  });
  done_.reset();
}

void colouring_run::collect_need() {
  need_.reserve(static_cast<size_t>(std::count(again_.begin(), again_.end(), uint8_t{1})));
  bool used_up = false;
  uint64_t slots = 0;
  for (uint32_t v = 1; v < n_; ++v)
    if (again_[v]) {
      used_up = used_up || colour[v] == kNone;
      to_colour t;
      t.v = v;
      t.at = slots;
      need_.push_back(t);
      slots += rows_[v].size();
    }
  end_pass(used_up, need_.size(), palette_, lines_);
  // Not zeroed: every element is written before it is read, and the pages are first touched by
  // the workers that fill them; huge pages where the kernel grants them, since on a large graph
  // this array takes most of a row per hub.
  scratch_ = big_vector<uint32_t>(slots);
}

void colouring_run::fill_slices() {
  const uint32_t n = n_;
  // From here an id is pending exactly when its colour is kNone.
  for (const to_colour& t : need_) colour[t.v] = kNone;
  // The first pass's colours (all below 16) in a byte per id, 0xff for a pending id: the fill below
  // reads one at random for every entry of the rows of the ids in need, and a quarter of the
  // colour array stays in cache.
  std::vector<uint8_t> first_colour(n);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1 << 14), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t v = r.begin(); v != r.end(); ++v)
      first_colour[v] = colour[v] == kNone ? uint8_t{0xff} : static_cast<uint8_t>(colour[v]);
  });
  // The pending neighbours of the own block fill the slice from the front, those of other blocks
  // from the back; these then move behind the first, the smaller ones first (the order within a
  // list does not matter).
  tbb::parallel_for(tbb::blocked_range<size_t>(0, need_.size(), 64), [&, n](const tbb::blocked_range<size_t>& r) {
    const uint8_t* col = first_colour.data();
    for (size_t i = r.begin(); i != r.end(); ++i) {
      to_colour& t = need_[i];
      const std::vector<uint32_t>& row = rows_[t.v];
      uint32_t* slice = scratch_.data() + t.at;
      uint32_t* back = slice + row.size();
      const uint32_t v = t.v, block = v / kColourBlock;
      uint32_t same = 0;
      for (const uint32_t e : row) {
        const uint32_t u = e & kIdMask;
        if (u == v || u >= n) continue;
        const uint8_t c = col[u];
        if (c != 0xff) set_bit(t.bits, c);
        else if (u / kColourBlock == block) slice[same++] = u;
        else *--back = u;
      }
      uint32_t* const end = slice + row.size();
      uint32_t* const split = std::partition(back, end, [v](uint32_t u) { return u < v; });
      std::copy(back, end, slice + same);
      t.same = same;
      t.smaller = static_cast<uint32_t>(split - back);
      t.larger = static_cast<uint32_t>(end - split);
    }
  });
  std::vector<uint8_t>().swap(first_colour);
  in_need_.assign(n, 0);
  slot_.assign(n, kNone);
  pending_bit_.assign((size_t{n} + 63) / 64, 0);
  for (const to_colour& t : need_) {
    again_[t.v] = 0;
    in_need_[t.v] = 1;
  }
}

uint32_t colouring_run::from_row(uint32_t v, colour_marks& m) const {
  const uint32_t block = v / kColourBlock;
  m.start(palette_);
  for (const uint32_t e : rows_[v]) {
    const uint32_t u = e & kIdMask;
    if (u == v || u >= n_ || (in_need_[u] && u / kColourBlock != block)) continue;
    if (colour[u] < palette_) m.mark(colour[u]);
  }
  return m.first_free(palette_);
}

// Each id of the pass takes the smallest colour its bits and its block's pending neighbours leave.
void colouring_run::colour_need() {
  const std::vector<size_t> runs = block_runs(need_.size(), [&](size_t i) { return need_[i].v; });
  over(runs.size() - 1, 1, need_.size(), [&](const tbb::blocked_range<size_t>& blocks_of_pass) {
    for (size_t i = runs[blocks_of_pass.begin()]; i < runs[blocks_of_pass.end()]; ++i) {
      const to_colour& t = need_[i];
      const uint32_t* slice = scratch_.data() + t.at;
      uint64_t taken[kWords];
      std::copy(t.bits, t.bits + kWords, taken);
      // Pending neighbours of other blocks count as uncoloured, as the pass began; those of
      // this block are as this block's task left them (settled ones are in the bits already).
      for (uint32_t k = 0; k < t.same; ++k) {
        const uint32_t c = colour[slice[k]];
        if (c < kBitColours) set_bit(taken, c);
      }
      uint32_t c = first_clear(taken, std::min(palette_, kBitColours));
      if (c == kNone && palette_ > kBitColours) c = from_row(t.v, marks_.local());
      colour[t.v] = c;
    }
  });
}

// Neighbours of one block never conflict: the later one saw the earlier one's colour.
void colouring_run::flag_conflicts() {
  over(need_.size(), 64, need_.size(), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const to_colour& t = need_[i];
      const uint32_t* slice = scratch_.data() + t.at + t.same;
      const uint32_t c = colour[t.v];
      bool flagged = c == kNone;
      for (uint32_t k = 0; !flagged && k < t.smaller; ++k) flagged = colour[slice[k]] == c;
      again_[t.v] = flagged;
    }
  });
}

// The flagged ids make the next pass; ends by logging the pass.
void colouring_run::take_next() {
  next_.clear();
  bool used_up = false;
  for (const to_colour& t : need_)
    if (again_[t.v]) {
      used_up = used_up || colour[t.v] == kNone;
      slot_[t.v] = static_cast<uint32_t>(next_.size());
      pending_bit_[t.v / 64] |= uint64_t{1} << (t.v % 64);
      next_.push_back(t);
    } else {
      slot_[t.v] = kNone;
      pending_bit_[t.v / 64] &= ~(uint64_t{1} << (t.v % 64));
    }
  end_pass(used_up, next_.size(), palette_, lines_);
}

// The ids that settled push their colours to their neighbours of the next pass.
// The arrays are read through locals: the atomic updates below would otherwise make the
// compiler reload every captured array from memory for each entry.
void colouring_run::push_settled() {
  over(need_.size(), 16, need_.size(), [&](const tbb::blocked_range<size_t>& r) {
    const uint32_t* slot_of = slot_.data();
    const uint64_t* pending_of = pending_bit_.data();
    const uint8_t* pending = again_.data();
    to_colour* to = next_.data();
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const to_colour& t = need_[i];
      const uint32_t v = t.v;
      if (pending[v]) continue;
      const uint32_t c = colour[v];
      const uint32_t word_at = c / 64;
      const uint64_t bit = uint64_t{1} << (c % 64);
      const bool kept = c < kBitColours;
      const uint32_t block = v / kColourBlock;
      const uint32_t* e = scratch_.data() + t.at;
      const uint32_t* end = e + t.same + t.smaller + t.larger;
      for (; e != end; ++e) {
        const uint32_t u = *e;
        if (!((pending_of[u / 64] >> (u % 64)) & 1)) continue;  // settled since the slice was filled
        const uint32_t s = slot_of[u];
        to_colour& w = to[s];
        // A hub hears the same few colours from many neighbours: write only a missing bit.
        if (kept) {
          std::atomic_ref<uint64_t> word(w.bits[word_at]);
          if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
        }
        // Only a hint for the compaction: concurrent pushes may lose a count between them.
        if (v < u && block != u / kColourBlock) {
          std::atomic_ref<uint32_t> stale(w.stale);
          stale.store(stale.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
      }
    }
  });
}

// Slices whose smaller list is mostly settled drop their settled entries.
void colouring_run::compact_slices() {
  over(next_.size(), 64, need_.size(), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      to_colour& t = next_[i];
      if (2 * t.stale <= t.smaller) continue;
      uint32_t* slice = scratch_.data() + t.at;
      uint32_t same = 0, smaller = 0, larger = 0;
      for (uint32_t k = 0; k < t.same; ++k)
        if (again_[slice[k]]) slice[same++] = slice[k];
      for (uint32_t k = t.same; k < t.same + t.smaller; ++k)
        if (again_[slice[k]]) slice[same + smaller++] = slice[k];
      for (uint32_t k = t.same + t.smaller; k < t.same + t.smaller + t.larger; ++k)
        if (again_[slice[k]]) slice[same + smaller + larger++] = slice[k];
      t.same = same;
      t.smaller = smaller;
      t.larger = larger;
      t.stale = 0;
    }
  });
}

void colouring_run::repair() {
  next_.reserve(need_.size());
  while (!need_.empty()) {
    colour_need();
    flag_conflicts();
    take_next();
    push_settled();
    compact_slices();
    for (const to_colour& t : need_) {
      in_need_[t.v] = again_[t.v];
      again_[t.v] = 0;
    }
    for (const to_colour& t : next_) colour[t.v] = kNone;
    need_.swap(next_);
  }
}

}  // namespace

// The passes follow colour_classes_serial exactly; what differs is what each pass reads.
//
// The first pass colours every id but 0 from its whole row: of the other blocks only node 0 has a
// colour yet. An id is in conflict when a smaller neighbour took its colour (or it found none): each
// id checks its own row and stops at the first such neighbour, so no flag is written twice.
//
// From then on an id's row falls into neighbours that are settled (their colours no longer
// change) and neighbours still to colour (to_colour). The row is read once when the id first goes
// back in need, and once more when it settles, to push its colour to its pending neighbours; in
// between, a pass reads the pending neighbours of its block and the smaller pending ones of other
// blocks only. A hub whose row spans every block so costs its row twice, not once per pass.
void colour_classes(const adj_rows& rows, std::vector<std::vector<uint32_t>>& classes,
                    std::vector<std::string>* lines) {
  colourings.fetch_add(1, std::memory_order_relaxed);
  classes.clear();
  const uint32_t n = static_cast<uint32_t>(rows.size());
  if (n == 0) return;
  colouring_run run(rows, lines);
  if (n > 1) {
    run.first_pass();
    run.collect_need();
    run.fill_slices();
    run.repair();
  }
  group(run.colour, classes);
  if (n > 1 && !is_proper_colouring(rows, classes))
    throw vorn_exception(S_INTERNAL_SERVER_ERROR, "graph colouring left two neighbours in one class");
}

std::vector<std::vector<uint32_t>> colour_classes_serial(const adj_rows& rows, std::vector<std::string>* lines) {
  std::vector<std::vector<uint32_t>> classes;
  const uint32_t n = static_cast<uint32_t>(rows.size());
  if (n == 0) return classes;
  // before: the colours as the pass began, what an id reads of the other blocks.
  std::vector<uint32_t> colour(n, kNone), before;
  colour[0] = 0;
  uint32_t palette = 16;
  std::vector<uint32_t> need(n - 1);
  std::iota(need.begin(), need.end(), 1u);
  colour_marks m;
  while (!need.empty()) {
    before = colour;
    for (const uint32_t v : need) {
      m.start(palette);
      for (const uint32_t e : rows[v]) {
        const uint32_t u = e & kIdMask;
        if (u == v || u >= n) continue;
        const uint32_t c = u / kColourBlock == v / kColourBlock ? colour[u] : before[u];
        if (c < palette) m.mark(c);
      }
      colour[v] = m.first_free(palette);
    }
    std::vector<uint8_t> again(n, 0);
    for (const uint32_t v : need) {
      if (colour[v] == kNone) again[v] = 1;
      else
        for (const uint32_t e : rows[v]) {
          const uint32_t u = e & kIdMask;
          if (u > v && u < n && colour[u] == colour[v]) again[u] = 1;
        }
    }
    std::vector<uint32_t> next;
    bool used_up = false;
    for (const uint32_t v : need)
      if (again[v]) {
        used_up = used_up || colour[v] == kNone;
        next.push_back(v);
      }
    if (used_up) {
      palette *= 2;
      if (lines) lines->push_back(kUsedUp + std::to_string(palette));
    }
    if (lines) lines->push_back(kRecolouring + std::to_string(next.size()));
    for (const uint32_t v : next) colour[v] = kNone;
    need.swap(next);
  }
  group(colour, classes);
  return classes;
}

namespace {

// The check over a colour map of the narrowest type that holds every class number and the mark of
// an id without a class (Colour's largest value): a map of one or two bytes per id stays in cache
// where one of four would not, and every entry of every row reads it at random.
template <class Colour>
bool proper(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes) {
  constexpr Colour kUnset = std::numeric_limits<Colour>::max();
  const size_t n = rows.size();
  std::vector<Colour> colour(n, kUnset);
  for (size_t c = 0; c < classes.size(); ++c)
    for (const uint32_t v : classes[c]) {
      if (v >= n || colour[v] != kUnset) return false;
      colour[v] = static_cast<Colour>(c);
    }
  std::atomic<bool> ok{true};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1024), [&](const tbb::blocked_range<size_t>& r) {
    const Colour* col = colour.data();
    for (size_t v = r.begin(); v != r.end() && ok.load(std::memory_order_relaxed); ++v) {
      const Colour c = col[v];
      if (c == kUnset) {
        ok = false;
        return;
      }
      for (const uint32_t e : rows[v]) {
        const uint32_t u = e & kIdMask;
        if (u > v && u < n && col[u] == c) {
          ok = false;
          return;
        }
      }
    }
  });
  return ok.load();
}

}  // namespace

bool is_proper_colouring(const adj_rows& rows, const std::vector<std::vector<uint32_t>>& classes) {
  if (classes.size() < std::numeric_limits<uint8_t>::max()) return proper<uint8_t>(rows, classes);
  if (classes.size() < std::numeric_limits<uint16_t>::max()) return proper<uint16_t>(rows, classes);
  return proper<uint32_t>(rows, classes);
}

// ---------------------------------------------------------------------------------------------
// The colouring a graph keeps

namespace {

namespace kn = memdb::v2::kernels;

// A finished colouring, in one block from the allocation tracker: the ids in class order (class c
// at members[start[c] .. start[c + 1])), the class starts, and the logged lines, each ended by '\n'.
class kept_colouring final : public kn::topology_result {
 public:
  kept_colouring(const kept_colouring&) = delete;
  kept_colouring& operator=(const kept_colouring&) = delete;
  ~kept_colouring() override { __wrap_free_counter(block_, nullptr); }

  // Null when the tracker refuses the block.
  static std::shared_ptr<const kept_colouring> make(size_t n, const std::vector<std::vector<uint32_t>>& classes,
                                                    const std::vector<std::string>& lines) {
    size_t text = 0;
    for (const std::string& l : lines) text += l.size() + 1;
    const size_t start_bytes = (classes.size() + 1) * sizeof(uint64_t);
    const size_t member_bytes = n * sizeof(uint32_t);
    void* block = __wrap_malloc_counter(start_bytes + member_bytes + text, nullptr);
    if (!block) return nullptr;
    auto* k = new (std::nothrow) kept_colouring(block, n, classes.size());
    if (!k) {
      __wrap_free_counter(block, nullptr);
      return nullptr;
    }
    std::shared_ptr<const kept_colouring> kept(k);
    auto* starts = static_cast<uint64_t*>(block);
    auto* members = reinterpret_cast<uint32_t*>(starts + classes.size() + 1);
    char* chars = reinterpret_cast<char*>(members + n);
    starts[0] = 0;
    for (size_t c = 0; c < classes.size(); ++c) starts[c + 1] = starts[c] + classes[c].size();
    tbb::parallel_for(size_t{0}, classes.size(), [&](size_t c) {
      std::copy(classes[c].begin(), classes[c].end(), members + starts[c]);
    });
    for (const std::string& l : lines) {
      chars = std::copy(l.begin(), l.end(), chars);
      *chars++ = '\n';
    }
    k->text_ = text;
    return kept;
  }

  size_t ids() const noexcept { return n_; }

  void classes(std::vector<std::vector<uint32_t>>& out) const {
    const auto* starts = static_cast<const uint64_t*>(block_);
    const auto* members = reinterpret_cast<const uint32_t*>(starts + count_ + 1);
    out.assign(count_, {});
    tbb::parallel_for(size_t{0}, count_,
                      [&](size_t c) { out[c].assign(members + starts[c], members + starts[c + 1]); });
  }

  // Logs the lines as colour_classes logged them.
  void log_lines() const {
    const auto* starts = static_cast<const uint64_t*>(block_);
    const char* at = reinterpret_cast<const char*>(reinterpret_cast<const uint32_t*>(starts + count_ + 1) + n_);
    const char* const end = at + text_;
    while (at < end) {
      const char* eol = std::find(at, end, '\n');
      VORN_LOG(0, 2, kColourClassesLog) << std::string_view(at, static_cast<size_t>(eol - at));
      at = eol + 1;
    }
  }

 private:
  kept_colouring(void* block, size_t n, size_t count) : block_(block), n_(n), count_(count) {}

  void* block_;
  size_t n_;
  size_t count_;
  size_t text_ = 0;
};

}  // namespace

void graph_colour_classes(memdb::graph_data_interface2* graph, const adj_rows& rows,
                          std::vector<std::vector<uint32_t>>& classes) {
  kn::topology_stamp stamp;
  if (!graph || !memdb::v2::topology_stamp_of(*graph, stamp)) {
    colour_classes(rows, classes);
    return;
  }
  const auto found = memdb::v2::kept_topology(*graph, kn::topology_kind::colour_classes, stamp);
  if (const auto* kept = dynamic_cast<const kept_colouring*>(found.get()); kept && kept->ids() == rows.size()) {
    kept->log_lines();
    kept->classes(classes);
    return;
  }
  std::vector<std::string> lines;
  colour_classes(rows, classes, &lines);
  // Kept only when the tracker grants the memory; the run goes on with its own classes either way.
  if (auto kept = kept_colouring::make(rows.size(), classes, lines))
    memdb::v2::keep_topology(*graph, kn::topology_kind::colour_classes, stamp, std::move(kept));
}

uint64_t colourings_computed() noexcept { return colourings.load(std::memory_order_relaxed); }

}  // namespace vorn::graph::algorithms::message_passing
