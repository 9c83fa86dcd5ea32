// AliasWeightRandom: a weighted index chooser over a list of weights, by binary search in their
// cumulative, normalised sums. The node2vec walker uses it to weight the record positions of a
// node's out-list.
//
// Draw: one engine step gives r in [0, 1] as a 32-bit float (the engine's state less 1, times
// 2^-31; the rounding of the conversion lets r reach 1.0); the result is the first index whose
// cumulative value is at least r, the last index when r exceeds them all, and 0 when there are no
// weights or they are all 0 (their cumulative sums are then not numbers).
//
// Engines are the minimal-standard linear congruential engine (multiplier 48271, modulus
// 2^31 - 1). A chooser has its own, seeded from the wall clock in whole seconds unless a seed is
// given; draw(engine) draws with the caller's engine instead, so one chooser built once can serve
// many walks that each keep an engine of their own.
//
// Thread-safety: draw() advances the chooser's own engine (one thread at a time); the const members,
// draw(engine) among them, may be called from any number of threads at once.
#pragma once
#include "bedrock/records/visibility.h"
#include <cstdint>
#include <random>
#include <vector>

namespace vorn::gnn::db_impl {

// The engine of the samplers and walkers.
using walk_engine = std::minstd_rand;

// std::uniform_int_distribution<uint32_t>(0, range)(engine): the same value from the same engine
// state, for the engine of the samplers and walkers.
// The library draws it by downscaling: with R = max - min of the engine (2^31 - 3) and
// s = R / (range + 1), an output x with x - min at or past (range + 1) * s is drawn again, and the
// draw is (x - min) / s. Here the two divisions run in double precision instead of as 64-bit integer
// divisions, which cost most of a draw: for integers below 2^32 the rounded quotient never reaches
// the next integer, so its truncation is the integer quotient. A range the downscaling does not
// serve (R or more) goes to the library.
inline uint32_t uniform_draw(walk_engine& engine, uint32_t range) {
#if defined(__GLIBCXX__)
  static_assert(walk_engine::max() - walk_engine::min() < (uint64_t{1} << 32));
  constexpr uint64_t kRange = walk_engine::max() - walk_engine::min();
  if (range < kRange) {
    const uint64_t scaling = static_cast<uint64_t>(static_cast<double>(kRange) / (static_cast<double>(range) + 1.0));
    const uint64_t past = (uint64_t{range} + 1) * scaling;
    uint64_t x;
    do x = engine() - walk_engine::min();
    while (x >= past);
    return static_cast<uint32_t>(static_cast<double>(x) / static_cast<double>(scaling));
  }
#endif
  return std::uniform_int_distribution<uint32_t>(0, range)(engine);
}

// State for an engine from the wall clock: whole seconds, taken modulo 2^31 - 1, 1 when that is 0.
uint32_t clock_seed();

// A base seed for one sampling or walking call: the next value of a process-wide generator seeded
// once from the wall clock and the random device, so every call gets another one (also within one
// second) and a new process starts elsewhere. Any thread may call it.
WEAVE_API uint32_t next_base_seed();

// The state of the engine that draws for `key` (a start position, a seed node) under a base seed: a
// 64-bit mix of the two, reduced to the engine's range. Engines of different keys are unrelated,
// and what one key draws does not depend on which worker draws it.
WEAVE_API uint32_t engine_state(uint32_t base, uint32_t key) noexcept;

class WEAVE_API AliasWeightRandom {
 public:
  explicit AliasWeightRandom(const std::vector<float>& weights);
  AliasWeightRandom(const std::vector<float>& weights, uint32_t seed);
  virtual ~AliasWeightRandom();

  // A weighted index in [0, count - 1] (0 when count is 0), drawn with the chooser's engine.
  int32_t draw();
  // The same with the caller's engine (one engine step).
  int32_t draw(walk_engine& engine) const;
  // The index the search gives for r.
  int32_t index_of(double r) const noexcept;
  // r of one engine step, as draw() computes it.
  static double unit_draw(walk_engine& engine);

  int32_t size() const noexcept { return count_; }
  const std::vector<double>& cumulative() const noexcept { return cumulative_; }

 private:
  int32_t count_ = 0;
  float sum_ = 0.0f;
  std::vector<double> cumulative_;
  walk_engine engine_;
};

}  // namespace vorn::gnn::db_impl
