#include "bedrock/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace vorn::graph::mem {

namespace {
constexpr size_t HUGE_PAGE = size_t{2} << 20;
}

void* huge_page_alloc(size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes < HUGE_BLOCK) {
    p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  if (posix_memalign(&p, HUGE_PAGE, bytes) != 0 || !p) throw std::bad_alloc();
  // Only whole huge pages inside the block are advised; a refusal (no THP support) is harmless.
  (void)madvise(p, bytes / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
  return p;
}

void huge_page_free(void* p) noexcept { std::free(p); }

}  // namespace vorn::graph::mem
