// CRC-32C: reflected polynomial 0x82F63B78, initial value and final xor all ones.
#include "bedrock/src/storage/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace vorn::graph::storage::detail {

namespace {

constexpr uint32_t kPoly = 0x82F63B78u;

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kTable = make_table();

// Both take and return the register (not inverted).
uint32_t update_table(uint32_t c, const uint8_t* p, size_t n) {
  while (n--) c = kTable[(c ^ *p++) & 0xFFu] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t update_sse42(uint32_t c, const uint8_t* p, size_t n) {
  uint64_t x = c;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    x = _mm_crc32_u64(x, v);
  }
  uint32_t r = static_cast<uint32_t>(x);
  for (; n; --n) r = _mm_crc32_u8(r, *p++);
  return r;
}

// Three independent registers over three equal parts: the instruction's latency is three times its
// issue interval, so three chains keep it busy. part is a multiple of 8.
__attribute__((target("sse4.2"))) void update_sse42_3way(uint32_t regs[3], const uint8_t* p, size_t part) {
  uint64_t a = regs[0], b = regs[1], c = regs[2];
  const uint8_t* q = p + part;
  const uint8_t* r = q + part;
  for (size_t k = 0; k < part; k += 8) {
    uint64_t x, y, z;
    std::memcpy(&x, p + k, 8);
    std::memcpy(&y, q + k, 8);
    std::memcpy(&z, r + k, 8);
    a = _mm_crc32_u64(a, x);
    b = _mm_crc32_u64(b, y);
    c = _mm_crc32_u64(c, z);
  }
  regs[0] = static_cast<uint32_t>(a);
  regs[1] = static_cast<uint32_t>(b);
  regs[2] = static_cast<uint32_t>(c);
}

bool have_sse42() {
  static const bool yes = __builtin_cpu_supports("sse4.2");
  return yes;
}
#endif

// Polynomials over GF(2) modulo the CRC polynomial, in the CRC's reflected order (bit 31 is x^0).
// a(x) * b(x) mod P(x): b is multiplied by x once per bit of a, from x^0 up.
constexpr uint32_t mult_mod(uint32_t a, uint32_t b) {
  uint32_t p = 0;
  for (int i = 0; i < 32; ++i) {
    if (a & (0x80000000u >> i)) p ^= b;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return p;
}

// x^(2^k) mod P(x) for every k a byte length can need (k = 3 + bit of the length).
constexpr std::array<uint32_t, 67> make_powers() {
  std::array<uint32_t, 67> t{};
  t[0] = 0x40000000u;  // x^1
  for (size_t k = 1; k < t.size(); ++k) t[k] = mult_mod(t[k - 1], t[k - 1]);
  return t;
}
constexpr std::array<uint32_t, 67> kPowers = make_powers();

}  // namespace

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (have_sse42()) {
    constexpr size_t kThreeWay = size_t{64} << 10;  // below this the joins would cost more than they save
    if (n < kThreeWay) return ~update_sse42(~crc, p, n);
    const size_t part = (n / 3) & ~size_t{7};
    uint32_t regs[3] = {~crc, ~0u, ~0u};  // the second and third parts start afresh
    update_sse42_3way(regs, p, part);
    uint32_t joined = crc32c_combine(~regs[0], ~regs[1], part);
    joined = crc32c_combine(joined, ~regs[2], part);
    return ~update_sse42(~joined, p + 3 * part, n - 3 * part);
  }
#endif
  return ~update_table(~crc, p, n);
}

uint32_t crc32c_portable(uint32_t crc, const void* data, size_t n) {
  return ~update_table(~crc, static_cast<const uint8_t*>(data), n);
}

// Extending crc(A) by len_b zero bytes multiplies it by x^(8 len_b) mod P(x); that power is the
// product of the tabled powers x^(2^k) for the set bits of 8 len_b, a few dozen word operations each
// (a matrix squaring per bit of the length took thousands, which showed when many pieces are joined).
// crc(B) is then added.
uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b) {
  uint32_t shift = 0x80000000u;  // x^0
  for (size_t k = 3; len_b != 0; len_b >>= 1, ++k)
    if (len_b & 1) shift = mult_mod(kPowers[k], shift);
  return mult_mod(shift, crc_a) ^ crc_b;
}

}  // namespace vorn::graph::storage::detail
