#include "graph/inmem-db/src/v2/store/graph_guard.h"

#include <algorithm>
#include <vector>

#include <oneapi/tbb/task.h>

#include "graph/inmem-db/src/v2/store/graph_db.h"

namespace vorn::graph::memdb::v2 {

namespace {

// The guards the running thread entered by itself (outside a write it works for), innermost last.
// The first few sit in a plain array, so the common case (a thread in one or two graphs) touches no
// heap and no lazily built thread-local object; deeper lists spill to a vector.
struct held_guard {
  const graph_guard* guard;
  bool write;
};
constexpr size_t kInline = 8;

}  // namespace

struct graph_guard::held_list {
  size_t n;
  held_guard inline_[kInline];
};

namespace {

using held_list = graph_guard::held_list;
thread_local held_list t_held;  // zero-initialised: trivially constructed, no guard on each access
thread_local std::vector<held_guard> t_spill;

// The running thread's t_held, looked up once: the compiler would otherwise repeat the look-up (a
// call, for a thread-local of a shared library) at each use.
held_list& thread_held() noexcept {
  held_list* held = &t_held;
  asm("" : "+r"(held));
  return *held;
}

held_guard* held_at(size_t i) noexcept { return i < kInline ? &t_held.inline_[i] : &t_spill[i - kInline]; }

// `held` is the thread's t_held, looked up once by the caller (each look-up of a thread-local of a
// shared library is a call).
const held_guard* held_by_thread(const held_list& held, const graph_guard* g) noexcept {
  for (size_t i = held.n; i-- > 0;) {
    const held_guard* h = i < kInline ? &held.inline_[i] : &t_spill[i - kInline];
    if (h->guard == g) return h;
  }
  return nullptr;
}

// Whether the running code is a oneTBB task (a worker of some parallel pass). Asked only on the
// paths that wait or are refused: the uncontended ones never need it.
bool inside_task() noexcept { return tbb::task::current_context() != nullptr; }

}  // namespace

graph_guard::scope::scope(scope&& other) noexcept
    : guard_(other.guard_), held_(other.held_), hold_(other.hold_), status_(other.status_) {
  other.guard_ = nullptr;
  other.hold_ = scope::hold::nothing;
}

graph_guard::scope::~scope() {
  if (!guard_) return;
  switch (hold_) {
    case scope::hold::nothing:
    case scope::hold::nested:
      break;
    case scope::hold::thread_read: {
      // Mostly the innermost entry of a list that fits its inline part: dropped here, no calls (the
      // scope ends on the thread that took it, whose list it noted).
      held_list& held = *held_;
      const size_t n = held.n;
      if (n - 1 < kInline && held.inline_[n - 1].guard == guard_) held.n = n - 1;
      else guard_->forget_held();
      guard_->leave_read();
      break;
    }
    case scope::hold::thread_write:
      guard_->forget_held();
      guard_->leave_write();
      break;
    case scope::hold::task_read:
      guard_->leave_read();
      break;
    case scope::hold::task_write:
      guard_->leave_write();
      break;
  }
}

bool graph_guard::nest(bool write, STATUS_ENUM& refused) {
  refused = S_OK;
  const held_guard* h = held_by_thread(t_held, this);
  if (!h) return false;
  if (write && !h->write) refused = S_IN_USE;
  return true;
}

void graph_guard::note_held(bool write) {
  const size_t n = t_held.n;
  if (n >= kInline) t_spill.push_back({this, write});  // may throw std::bad_alloc; nothing noted then
  else t_held.inline_[n] = {this, write};
  t_held.n = n + 1;
}

void graph_guard::forget_held() noexcept {
  // Scopes end innermost first, so the entry is nearly always the last one.
  for (size_t i = t_held.n; i-- > 0;) {
    if (held_at(i)->guard != this) continue;
    for (size_t j = i + 1; j < t_held.n; ++j) *held_at(j - 1) = *held_at(j);
    if (--t_held.n >= kInline) t_spill.pop_back();
    return;
  }
}

graph_guard::scope graph_guard::read() {
  held_list& held = thread_held();
  if (held_by_thread(held, this)) return scope(this, scope::hold::nested, S_OK);
  // Uncontended (no writer holding or waiting): count in with one compare-and-swap. A task may
  // take this path too: with no writer about, joining the readers is what it would do anyway.
  uint64_t s = state_.load(std::memory_order_relaxed);
  if ((s & ~kReaders) == 0 &&
      state_.compare_exchange_strong(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    if (held.n < kInline) {
      held.inline_[held.n++] = {this, false};
      return scope(this, scope::hold::thread_read, S_OK, &held);
    }
    try {
      note_held(false);
    } catch (...) {
      leave_read();
      throw;
    }
    return scope(this, scope::hold::thread_read, S_OK, &held);
  }
  if (inside_task()) return read_from_task();
  note_held(false);
  wait_and_read();
  return scope(this, scope::hold::thread_read, S_OK, &held);
}

graph_guard::scope graph_guard::write() {
  STATUS_ENUM refused;
  if (nest(true, refused)) {
    if (refused != S_OK) return scope(nullptr, scope::hold::nothing, refused);
    return scope(this, scope::hold::nested, S_OK);
  }
  if (inside_task()) return write_from_task();
  note_held(true);
  wait_and_write();
  return scope(this, scope::hold::thread_write, S_OK);
}

graph_guard::scope graph_guard::read_from_task() {
  uint64_t s = state_.load(std::memory_order_acquire);
  for (;;) {
    // A writer holds the guard: the task is a worker of that write (no reader of this graph runs).
    if (s & kActive) return scope(nullptr, scope::hold::nothing, S_OK);
    if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_acquire))
      return scope(this, scope::hold::task_read, S_OK);
  }
}

graph_guard::scope graph_guard::write_from_task() {
  if (state_.load(std::memory_order_acquire) & kActive) return scope(nullptr, scope::hold::nothing, S_OK);
  locks::unique_lock lock(mu_);
  uint64_t s = state_.load(std::memory_order_acquire);
  if (s & kActive) return scope(nullptr, scope::hold::nothing, S_OK);
  if ((s & kReaders) != 0 || !state_.compare_exchange_strong(s, s + kActive, std::memory_order_acquire))
    return scope(nullptr, scope::hold::nothing, S_IN_USE);
  return scope(this, scope::hold::task_write, S_OK);
}

void graph_guard::wait_and_read() {
  locks::unique_lock lock(mu_);
  // The writer bits change only under the mutex: with none set, a count taken now holds the next
  // writer back.
  if ((state_.load(std::memory_order_acquire) & ~kReaders) == 0) {
    state_.fetch_add(1, std::memory_order_acquire);
    return;
  }
  // Otherwise the writer that leaves next counts this reader in before any later writer can enter.
  ++blocked_readers_;
  const uint64_t turn = grants_;
  while (grants_ == turn) cv_.wait(lock.native());
}

void graph_guard::wait_and_write() {
  locks::unique_lock lock(mu_);
  state_.fetch_add(kWaitOne, std::memory_order_relaxed);
  for (;;) {
    uint64_t s = state_.load(std::memory_order_acquire);
    if ((s & (kReaders | kActive)) == 0) {
      // Tasks may still count themselves in between the load and the swap.
      if (state_.compare_exchange_strong(s, s - kWaitOne + kActive, std::memory_order_acquire)) return;
      continue;
    }
    cv_.wait(lock.native());
  }
}

void graph_guard::leave_read() noexcept {
  const uint64_t before = state_.fetch_sub(1, std::memory_order_release);
  // The last reader out wakes the waiting writers (under the mutex, so none misses it).
  if ((before & kReaders) == 1 && (before >> kWaitShift) != 0) {
    locks::unique_lock lock(mu_);
    cv_.notify_all();
  }
}

void graph_guard::leave_write() noexcept {
  locks::unique_lock lock(mu_);
  // The readers that waited for this write go next, together, ahead of the writers still waiting.
  state_.fetch_add(uint64_t{blocked_readers_} - kActive, std::memory_order_release);
  blocked_readers_ = 0;
  ++grants_;
  cv_.notify_all();
}

graph_guard* guard_of(graph_data_interface2& graph) noexcept {
  auto* g = dynamic_cast<graph_db*>(&graph);
  return g ? &g->guard : nullptr;
}

graph_guard::scope read_scope(graph_data_interface2& graph) {
  graph_guard* g = guard_of(graph);
  return g ? g->read() : graph_guard::scope();
}

graph_guard::scope write_scope(graph_data_interface2& graph) {
  graph_guard* g = guard_of(graph);
  return g ? g->write() : graph_guard::scope();
}

}  // namespace vorn::graph::memdb::v2
