// replaced_new: the global allocation functions replaced by malloc-backed ones a test can watch or
// break, on its own thread: count the allocations made while counting_new is set, or make the
// fail_new_after-th next allocation throw std::bad_alloc (0: the very next one; -1, the default:
// none). Include it from exactly one test file of a test binary, since the replacement holds for
// the whole program.
//
// Every unaligned form is replaced, not just operator new(size_t) and its deletes: the library's
// own code releases through the replaced deletes whatever it obtained from any of these forms (a
// std::stable_sort buffer comes from the nothrow new), so a form left to the run time would hand
// blocks of its own allocator to free(). Under AddressSanitizer the run time's nothrow and array
// forms do not go through operator new(size_t) as the default ones do. The replacement pairs
// malloc with free, which GCC cannot see through once it inlines a new/delete pair.
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vorn::test {
inline std::atomic<long> new_calls_counted{0};
inline thread_local bool counting_new = false;
inline thread_local long fail_new_after = -1;

inline void* replaced_alloc(std::size_t n) noexcept {
  if (fail_new_after >= 0 && fail_new_after-- == 0) return nullptr;
  if (counting_new) new_calls_counted.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
}  // namespace vorn::test

void* operator new(std::size_t n) {
  if (void* p = vorn::test::replaced_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return vorn::test::replaced_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return vorn::test::replaced_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
