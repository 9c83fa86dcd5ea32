// type_name_cache: a type-name table (entry i = the name of the type with id i, an empty text for
// ids no type holds) kept between reads, so that a read naming the types it meets does not rebuild
// the table from storage on every call.
//
// Every change of the types (create, drop, projection, restore, import) calls invalidate() once
// storage holds the change; the next get() builds the table again. A table is published only when
// no invalidation happened while it was built, so a table read from storage before a change never
// outlives that change.
//
// Thread-safety: get() may run from many readers at once and with invalidate(); a reader holds the
// table it got (a shared, immutable vector) for as long as it needs it, so it never sees a torn
// table. A `reader` (one per thread) checks only the epoch while its table is current. Errors are
// the build function's status, returned as it gave it (nothing is cached then).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bedrock/records/status.h"

namespace vorn::graph::memdb::v2 {

class type_name_cache {
 public:
  using table = std::vector<std::string>;
  using table_ptr = std::shared_ptr<const table>;

  // The current table in out; build(table&) fills a fresh one when none is held. S_OK (0), or the
  // status of a failing build (out left as it was).
  template <class Build>
  STATUS_ENUM get(table_ptr& out, Build&& build) {
    uint64_t built_at = 0;
    return get(out, built_at, std::forward<Build>(build));
  }

  // A hold on the table for a caller that reads it very often (a reader per thread, kept between
  // calls): refresh() keeps the table it holds, without touching the shared slot, as long as no
  // change came in since that table was read from storage, and takes the current one otherwise.
  // A reader serves any cache (it follows the last one it refreshed from). Not thread-safe itself.
  class reader {
   public:
    template <class Build>
    STATUS_ENUM refresh(type_name_cache& c, Build&& build) {
      if (names_ && owner_ == c.id_ && built_at_ == c.epoch_.load(std::memory_order_acquire)) return S_OK;
      table_ptr fresh;
      uint64_t built_at = 0;
      if (STATUS_ENUM s = c.get(fresh, built_at, std::forward<Build>(build))) return s;
      names_ = std::move(fresh);
      built_at_ = built_at;
      owner_ = c.id_;
      return S_OK;
    }
    // The table of the last successful refresh().
    const table& names() const noexcept { return *names_; }

   private:
    // The cache's identity, held so that no later cache can take its address.
    std::shared_ptr<const char> owner_;
    uint64_t built_at_ = 0;
    table_ptr names_;
  };

  // Drops the held table; call after storage holds a change of the types.
  void invalidate() noexcept {
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    table_.store(nullptr, std::memory_order_release);
  }

  // Calls invalidate() when it leaves its scope, however the change ends (a failed or partly done
  // change may still have altered the stored types).
  class on_exit {
   public:
    explicit on_exit(type_name_cache& c) noexcept : c_(c) {}
    ~on_exit() { c_.invalidate(); }
    on_exit(const on_exit&) = delete;
    on_exit& operator=(const on_exit&) = delete;

   private:
    type_name_cache& c_;
  };

 private:
  // A built table and the epoch read before its build began: while the epoch still holds that
  // value, no change has come in since the table was read from storage.
  struct tagged {
    uint64_t built_at = 0;
    table names;
  };

  // The current table in out and the epoch its build began at (see get above).
  template <class Build>
  STATUS_ENUM get(table_ptr& out, uint64_t& built_at, Build&& build) {
    if (std::shared_ptr<const tagged> held = table_.load(std::memory_order_acquire)) {
      built_at = held->built_at;
      out = table_ptr(held, &held->names);
      return S_OK;
    }
    const uint64_t seen = epoch_.load(std::memory_order_acquire);
    auto fresh = std::make_shared<tagged>();
    fresh->built_at = seen;
    if (STATUS_ENUM s = build(fresh->names)) return s;
    std::shared_ptr<const tagged> built = std::move(fresh);
    // Publish only over an empty slot and only when no change came in since `seen`: a change that
    // lands between the epoch check and the store clears the slot again after it (invalidate
    // bumps the epoch first, then clears).
    if (epoch_.load(std::memory_order_acquire) == seen) {
      std::shared_ptr<const tagged> none;
      if (table_.compare_exchange_strong(none, built, std::memory_order_acq_rel) &&
          epoch_.load(std::memory_order_acquire) != seen)
        table_.store(nullptr, std::memory_order_release);
    }
    built_at = seen;
    out = table_ptr(built, &built->names);
    return S_OK;
  }

  std::atomic<std::shared_ptr<const tagged>> table_;
  std::atomic<uint64_t> epoch_{0};
  const std::shared_ptr<const char> id_ = std::make_shared<const char>('\0');
};

}  // namespace vorn::graph::memdb::v2
