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

// Multiplication of a 32x32 matrix over GF(2) (one column per word) by a vector.
uint32_t gf2_times(const uint32_t* mat, uint32_t vec) {
  uint32_t sum = 0;
  for (; vec; vec >>= 1, ++mat)
    if (vec & 1) sum ^= *mat;
  return sum;
}

void gf2_square(uint32_t* square, const uint32_t* mat) {
  for (int n = 0; n < 32; ++n) square[n] = gf2_times(mat, mat[n]);
}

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

// Extending crc(A) by len_b zero bytes is a linear map over GF(2): its matrix is built by repeated
// squaring from the one for a single zero bit and applied per set bit of len_b; crc(B) is then added.
uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b) {
  if (len_b == 0) return crc_a;
  uint32_t even[32], odd[32];
  odd[0] = kPoly;  // the operator for one zero bit
  for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
  gf2_square(even, odd);  // two zero bits
  gf2_square(odd, even);  // four zero bits
  do {
    gf2_square(even, odd);  // first pass: one zero byte
    if (len_b & 1) crc_a = gf2_times(even, crc_a);
    len_b >>= 1;
    if (len_b == 0) break;
    gf2_square(odd, even);
    if (len_b & 1) crc_a = gf2_times(odd, crc_a);
    len_b >>= 1;
  } while (len_b != 0);
  return crc_a ^ crc_b;
}

}  // namespace vorn::graph::storage::detail
