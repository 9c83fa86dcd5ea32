// graph_guard: the reader/writer guard every graph keeps, so that a write never overlaps in memory
// with an operation that reads the graph (queries, analytics, column reads, the adjacency view's
// build). Readers share it; a writer holds it alone, waits for the readers in the graph to finish,
// and holds new readers back while it waits (a stream of readers cannot starve it).
//
// Kinds of entry:
// - A caller's own thread (outside any oneTBB task) takes the side it asks for, waiting as needed.
//   An operation that calls another operation of the same graph on that thread nests: a read or a
//   write inside a write, and a read inside a read, pass without waiting. A write asked for inside
//   a read on the same thread is refused with S_IN_USE (67) "In use." instead of waiting: two
//   readers each waiting for the other to leave would never wake.
// - A oneTBB task (a worker of some operation's parallel pass) cannot tell which operation it works
//   for, so it never waits for a writer: a read there passes as part of the running write when a
//   writer holds the guard, and otherwise joins the readers at once (even past a waiting writer,
//   whose wait may be what the task's own operation is blocking); a write there passes inside the
//   running write, joins when the guard is free, and is refused with S_IN_USE (67) otherwise.
//   So a pass run for one graph that reads another graph takes that graph's guard on its own thread
//   first.
//
// Cost of an uncontended read: a thread-local look-up, one compare-and-swap in and one decrement
// out. Waiting goes through a mutex and a condition variable.
//
// The build's thread-safety check (bedrock/locks.h) holds this guard's waiting to its mutex: the
// counts of waiting readers and of writers' grants are touched only under it. An entry's hold
// itself is handed to the scope that read() or write() returns, which clang's analysis cannot
// follow, and the graph's tables are read by tasks working for an entry taken on another thread:
// so the graph's members carry no attribute, and it is the entry on the first line of every
// operation (graph_db::enter_read, enter_write) that keeps them.
//
// Errors: scopes carry a STATUS_ENUM (S_OK, or S_IN_USE (67) for a refused entry); nothing throws
// except std::bad_alloc from the per-thread list of held guards.
// Thread-safety: every member may be called from any thread at any time; a scope is released on the
// thread that took it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "bedrock/locks.h"
#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::memdb::v2 {

class WEAVE_API graph_guard {
 public:
  struct held_list;  // the guards a thread entered by itself (opaque: defined with the guard)

  // One entry into the guard, left when the scope ends. A refused scope holds nothing.
  class WEAVE_API scope {
   public:
    scope() noexcept = default;
    scope(scope&& other) noexcept;
    scope& operator=(scope&&) = delete;
    scope(const scope&) = delete;
    ~scope();
    // S_OK when the scope holds its side, S_IN_USE (67) when it was refused.
    [[nodiscard]] STATUS_ENUM status() const noexcept { return status_; }
    explicit operator bool() const noexcept { return status_ == S_OK; }

   private:
    friend class graph_guard;
    // What leaving gives back: nothing; one nesting level of the thread's entry; the thread's
    // entry and its count; a task's count.
    enum class hold : uint8_t { nothing, nested, thread_read, thread_write, task_read, task_write };
    scope(graph_guard* g, hold h, STATUS_ENUM s, held_list* held = nullptr) noexcept
        : guard_(g), held_(held), hold_(h), status_(s) {}
    graph_guard* guard_ = nullptr;
    held_list* held_ = nullptr;  // a thread's read: the thread's list, so that leaving looks nothing up
    hold hold_ = hold::nothing;
    STATUS_ENUM status_ = S_OK;
  };

  graph_guard() = default;
  graph_guard(const graph_guard&) = delete;
  graph_guard& operator=(const graph_guard&) = delete;

  // Enters as a reader (never refused).
  [[nodiscard]] scope read();
  // Enters as the writer, or is refused with S_IN_USE (67) as the header says.
  [[nodiscard]] scope write();

  // For tests and logs: readers counted in, whether a writer holds the guard, writers waiting.
  uint32_t readers() const noexcept { return static_cast<uint32_t>(state_.load(std::memory_order_acquire) & kReaders); }
  bool writer_holds() const noexcept { return (state_.load(std::memory_order_acquire) & kActive) != 0; }
  uint32_t writers_waiting() const noexcept {
    return static_cast<uint32_t>(state_.load(std::memory_order_acquire) >> kWaitShift);
  }

 private:
  // State word: readers counted in (low 32 bits), a writer holding (bit 32), writers waiting (the
  // bits above). The writer bits change only under mu_.
  static constexpr uint64_t kReaders = 0xffffffffull;
  static constexpr uint64_t kActive = 1ull << 32;
  static constexpr int kWaitShift = 33;
  static constexpr uint64_t kWaitOne = 1ull << kWaitShift;

  scope read_from_task();
  scope write_from_task() VORN_EXCLUDES(mu_);
  void wait_and_read() VORN_EXCLUDES(mu_);
  void wait_and_write() VORN_EXCLUDES(mu_);
  // Not exported: a scope's end calls it directly, not through the library's symbol table.
  __attribute__((visibility("hidden"))) void leave_read() noexcept VORN_EXCLUDES(mu_);
  void leave_write() noexcept VORN_EXCLUDES(mu_);
  // The thread's own record of this guard (nests on it), or false when the thread holds nothing here.
  bool nest(bool write, STATUS_ENUM& refused);
  void forget_held() noexcept;
  void note_held(bool write);

  std::atomic<uint64_t> state_{0};
  // Taken last: nothing else is taken while a thread holds it.
  locks::mutex mu_;
  std::condition_variable cv_;
  // Readers waiting for the current or a waiting writer, and how many writers have counted the
  // waiting readers in on leaving.
  uint32_t blocked_readers_ VORN_GUARDED_BY(mu_) = 0;
  uint64_t grants_ VORN_GUARDED_BY(mu_) = 0;
};

// The guard of a graph object of this library, or null for another implementation of the interface
// (which has no guard to take).
WEAVE_API graph_guard* guard_of(graph_data_interface2& graph) noexcept;

// Read (write) scope of a graph through its interface: a scope that holds nothing for a graph
// without a guard.
WEAVE_API graph_guard::scope read_scope(graph_data_interface2& graph);
WEAVE_API graph_guard::scope write_scope(graph_data_interface2& graph);

}  // namespace vorn::graph::memdb::v2
