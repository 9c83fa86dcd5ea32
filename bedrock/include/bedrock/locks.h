// Locks the compiler checks: clang's thread-safety attributes, spelled as macros that are empty for
// other compilers, and the mutex types they can name.
//
// A capability is what a thread holds: a mutex, or a guard of our own. Its declaration says what it
// guards (VORN_GUARDED_BY on a member, VORN_PT_GUARDED_BY on a pointer whose target it guards) and
// in which order it is taken with another (VORN_ACQUIRED_BEFORE / VORN_ACQUIRED_AFTER, on the one
// declared second); a function says what it needs: VORN_REQUIRES (held on entry and on return),
// VORN_EXCLUDES (not held on entry: the function takes it itself), VORN_ACQUIRE / VORN_RELEASE
// (returns holding it / having let it go). The build's thread-safety check (vorn_thread_safety_check
// in cmake/VornHelpers.cmake) compiles the files that use them with clang: guarded data touched
// without its lock, two locks taken against their order, a function that needs a lock called
// without it (or one that takes a lock called while it is held), or a lock left held on some path,
// then fails the build.
//
// libstdc++'s mutexes carry no attributes, so a lock taken through them is invisible to the
// analysis: code under the check takes its locks through the types below, which are the standard
// ones with the attributes on.
//
// Errors: as the standard types (std::system_error from a lock that fails). Thread-safety: as the
// standard types.
#pragma once
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VORN_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VORN_THREAD_ATTRIBUTE(x)
#endif

#define VORN_CAPABILITY(name) VORN_THREAD_ATTRIBUTE(capability(name))
#define VORN_SCOPED_CAPABILITY VORN_THREAD_ATTRIBUTE(scoped_lockable)
#define VORN_GUARDED_BY(x) VORN_THREAD_ATTRIBUTE(guarded_by(x))
#define VORN_PT_GUARDED_BY(x) VORN_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define VORN_ACQUIRED_BEFORE(...) VORN_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define VORN_ACQUIRED_AFTER(...) VORN_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define VORN_REQUIRES(...) VORN_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define VORN_REQUIRES_SHARED(...) VORN_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define VORN_ACQUIRE(...) VORN_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define VORN_ACQUIRE_SHARED(...) VORN_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define VORN_RELEASE(...) VORN_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define VORN_RELEASE_SHARED(...) VORN_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define VORN_EXCLUDES(...) VORN_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define VORN_RETURN_CAPABILITY(x) VORN_THREAD_ATTRIBUTE(lock_returned(x))
// A function the analysis cannot follow (one that hands a hold over to an object it returns, or the
// implementation of a capability's own entry and exit); say why beside it.
#define VORN_NO_THREAD_SAFETY_ANALYSIS VORN_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace vorn::graph::locks {

class VORN_CAPABILITY("mutex") mutex {
 public:
  void lock() VORN_ACQUIRE() { m_.lock(); }
  void unlock() VORN_RELEASE() { m_.unlock(); }
  // The standard mutex, for std::unique_lock (through locks::unique_lock) and condition variables.
  std::mutex& native() noexcept VORN_RETURN_CAPABILITY(this) { return m_; }

 private:
  std::mutex m_;
};

class VORN_CAPABILITY("mutex") shared_mutex {
 public:
  void lock() VORN_ACQUIRE() { m_.lock(); }
  void unlock() VORN_RELEASE() { m_.unlock(); }
  void lock_shared() VORN_ACQUIRE_SHARED() { m_.lock_shared(); }
  void unlock_shared() VORN_RELEASE_SHARED() { m_.unlock_shared(); }

 private:
  std::shared_mutex m_;
};

// Holds a mutex from its construction to the end of its scope. A condition variable waits on
// native() (the wait lets the mutex go and takes it again before it returns, so the analysis may
// count it held throughout).
class VORN_SCOPED_CAPABILITY unique_lock {
 public:
  explicit unique_lock(mutex& m) VORN_ACQUIRE(m) : lock_(m.native()) {}
  ~unique_lock() VORN_RELEASE() {}
  unique_lock(const unique_lock&) = delete;
  unique_lock& operator=(const unique_lock&) = delete;
  std::unique_lock<std::mutex>& native() noexcept { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vorn::graph::locks
