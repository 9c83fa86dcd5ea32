// item_list: the vector a level search keeps its items in (reach_lists), and lists that trade
// storage with one.
#pragma once
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn::graph::memdb::v2::kernels {

namespace detail {

// The allocator of a search's item lists: std::allocator, except that an item made with no value
// (resize(n), a count constructor, emplace_back()) is left unwritten when it is a plain value:
// trivially copyable and destructible types that run no constructor of their own (scalars, and
// aggregates, whose member initialisers are then all that is skipped). A bottom-up level sizes the list and then writes
// every new item in place, block by block on many workers: a zero-filling pass before it would only write the same
// memory once more, on the calling thread. Whoever grows a list by resize() writes each new item
// before anything reads it.
template <class T>
struct item_allocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = item_allocator<U>;
  };
  item_allocator() noexcept = default;
  template <class U>
  item_allocator(const item_allocator<U>&) noexcept {}
  template <class U>
  static constexpr bool plain = std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U> &&
                                (std::is_aggregate_v<U> || std::is_trivially_default_constructible_v<U>);
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && plain<U>)
      (void)p;  // left for the caller to write
    else
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace detail

// A list of a search's items (see detail::item_allocator: resize() leaves new plain items unwritten).
template <class Item>
using item_list = std::vector<Item, detail::item_allocator<Item>>;

}  // namespace vorn::graph::memdb::v2::kernels
