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
// table. Errors are the build function's status, returned as it gave it (nothing is cached then).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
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
    if (table_ptr held = table_.load(std::memory_order_acquire)) {
      out = std::move(held);
      return S_OK;
    }
    const uint64_t seen = epoch_.load(std::memory_order_acquire);
    auto fresh = std::make_shared<table>();
    if (STATUS_ENUM s = build(*fresh)) return s;
    table_ptr built = std::move(fresh);
    // Publish only over an empty slot and only when no change came in since `seen`: a change that
    // lands between the epoch check and the store clears the slot again after it (invalidate
    // bumps the epoch first, then clears).
    if (epoch_.load(std::memory_order_acquire) == seen) {
      table_ptr none;
      if (table_.compare_exchange_strong(none, built, std::memory_order_acq_rel) &&
          epoch_.load(std::memory_order_acquire) != seen)
        table_.store(nullptr, std::memory_order_release);
    }
    out = std::move(built);
    return S_OK;
  }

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
  std::atomic<table_ptr> table_;
  std::atomic<uint64_t> epoch_{0};
};

}  // namespace vorn::graph::memdb::v2
