#include "bedrock/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace vorn::graph {

namespace {
constexpr size_t HUGE_PAGE = size_t{2} << 20;
charge_fn g_charge = nullptr;
release_fn g_release = nullptr;
}  // namespace

void set_memory_accounting(charge_fn charge, release_fn release) noexcept {
  g_charge = charge;
  g_release = release;
}

void charge_memory(uint64_t bytes) {
  if (g_charge && bytes) g_charge(bytes);
}

void release_memory(uint64_t bytes) noexcept {
  if (g_release && bytes) g_release(bytes);
}

// Large blocks are plain malloc blocks with room to start on a huge-page boundary; the block's own
// address sits just below the aligned one. Everything goes through malloc and free, so a process
// that counts its allocations by wrapping them sees these too, with matching sizes.
void* huge_page_alloc(size_t bytes) {
  if (bytes < HUGE_BLOCK) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  if (bytes > SIZE_MAX - HUGE_PAGE) throw std::bad_alloc();
  void* raw = std::malloc(bytes + HUGE_PAGE);
  if (!raw) throw std::bad_alloc();
  const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  reinterpret_cast<void**>(at)[-1] = raw;
  advise_huge_pages(reinterpret_cast<void*>(at), bytes);
  return reinterpret_cast<void*>(at);
}

void advise_huge_pages(void* p, size_t bytes) noexcept {
  if (p == nullptr || bytes < HUGE_BLOCK) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const uintptr_t last = (begin + bytes) & ~(HUGE_PAGE - 1);
  // Only whole huge pages inside the block are advised; a refusal (no THP support) is harmless.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void huge_page_free(void* p, size_t bytes) noexcept {
  if (!p) return;
  std::free(bytes < HUGE_BLOCK ? p : static_cast<void**>(p)[-1]);
}

}  // namespace vorn::graph
