#include "gnn/cpp/db_impl/src/alias_weight_random.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

namespace vorn::gnn::db_impl {

uint32_t clock_seed() {
  const uint32_t t = static_cast<uint32_t>(std::time(nullptr));
  const uint32_t s = t % 2147483647u;
  return s == 0 ? 1u : s;
}

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;

uint64_t mix64(uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t first_generator_state() {
  uint64_t state = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                   static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) << 17;
  try {
    std::random_device device;
    state ^= uint64_t{device()} << 32 | device();
  } catch (const std::exception&) {
    // No random device: the clocks alone still differ from call to call and run to run.
  }
  return state;
}

}  // namespace

uint32_t next_base_seed() {
  static std::atomic<uint64_t> state{first_generator_state()};
  return static_cast<uint32_t>(mix64(state.fetch_add(kGolden, std::memory_order_relaxed) + kGolden) >> 32);
}

uint32_t engine_state(uint32_t base, uint32_t key) noexcept {
  const uint64_t z = mix64((uint64_t{base} << 32 | key) + kGolden);
  const uint32_t s = static_cast<uint32_t>(z % 2147483647u);
  return s == 0 ? 1u : s;
}

AliasWeightRandom::AliasWeightRandom(const std::vector<float>& weights) : AliasWeightRandom(weights, clock_seed()) {}

AliasWeightRandom::AliasWeightRandom(const std::vector<float>& weights, uint32_t seed)
    : count_(static_cast<int32_t>(weights.size())), engine_(seed) {
  for (float w : weights) sum_ += w;
  cumulative_.reserve(weights.size());
  for (size_t i = 0; i < weights.size(); ++i) {
    double c = static_cast<double>(weights[i] / sum_);
    if (i > 0) c += cumulative_[i - 1];
    cumulative_.push_back(c);
  }
}

AliasWeightRandom::~AliasWeightRandom() = default;

double AliasWeightRandom::unit_draw(walk_engine& engine) {
  const uint32_t x = static_cast<uint32_t>(engine());
  const float u = static_cast<float>(x - 1u) * std::ldexp(1.0f, -31);
  return static_cast<double>(0.0f + (1.0f - 0.0f) * u);
}

int32_t AliasWeightRandom::index_of(double r) const noexcept {
  if (count_ <= 0) return 0;
  const double* c = cumulative_.data();
  int32_t lo = 0, hi = count_ - 1, mid = 0;
  while (lo <= hi) {
    if ((lo + hi) / 2 == 0 && r <= c[0]) return 0;
    mid = (lo + hi) / 2;
    // mid is at least 1 whenever the second test is reached: at mid 0, r <= c[0] failed above.
    if (r <= c[mid] && r > c[mid - 1]) return mid;
    if (r > c[mid]) lo = mid + 1;
    else hi = mid - 1;
  }
  return mid;
}

int32_t AliasWeightRandom::draw(walk_engine& engine) const { return index_of(unit_draw(engine)); }

int32_t AliasWeightRandom::draw() { return draw(engine_); }

}  // namespace vorn::gnn::db_impl
