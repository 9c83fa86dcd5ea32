// A query's working space, kept per thread between queries.
//
// thread_space<T, Trim> hands a call the calling thread's own T, kept from the calls before it, so
// a query that has run on the thread before takes no fresh memory (and touches no fresh pages). A
// call that finds the thread's space in use gets a T of its own for the call instead: a query
// started by a task this thread picked up while it waited for the workers of its own search.
// Trim(T&) runs on the thread's space as the call leaves, whatever way it leaves, to give back what
// should not stay with the thread (a hub's worth of lists, say).
//
// Thread-safety: one hold per call, on the calling thread; holds on different threads share
// nothing. Throws only what T's constructor throws.
#pragma once

#include <optional>

namespace vorn::graph::memdb::v2::kernels {

template <class T, void (*Trim)(T&)>
class thread_space {
 public:
  thread_space() : kept_(mine()), space_(kept_.busy ? own_.emplace() : kept_.space) {
    if (!own_) kept_.busy = true;
  }
  ~thread_space() {
    if (own_) return;
    Trim(space_);
    kept_.busy = false;
  }
  thread_space(const thread_space&) = delete;
  thread_space& operator=(const thread_space&) = delete;

  T& operator*() noexcept { return space_; }

 private:
  struct kept {
    T space;
    bool busy = false;
  };
  static kept& mine() {
    static thread_local kept k;
    return k;
  }

  std::optional<T> own_;  // declared before space_, which may refer to it
  kept& kept_;            // the thread's, looked up once per hold
  T& space_;
};

}  // namespace vorn::graph::memdb::v2::kernels
