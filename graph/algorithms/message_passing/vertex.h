// The vertex-program engine's contracts: a vertex program (vertex), its factory (vertex_getter),
// and what a vertex program sees of the engine (messager_interface, message_range).
//
// A run loads one vertex per row of the graph's plain adjacency table (node ids 0 .. n-1, deleted
// ids included) and drives them through supersteps (bsp_node.h) or colour batches
// (mini_batch_node.h). In a superstep every vertex program's barrier_receive runs once.
//
// Messages are broadcasts and are pulled, not pushed: in each superstep a vertex publishes at most
// one message (send_to_neighbors or send_to_neighbors_with_weight_percent; a later send in the same
// superstep replaces the earlier one), and in the next superstep each vertex reads what its
// neighbours published, walking its own adjacency row in ascending entry order:
//   - unweighted, loaded with bidirection false: its in-entries (the nodes with an edge into it),
//     each once however many parallel edges there are;
//   - unweighted, loaded with bidirection true: every entry of its row, so a neighbour joined by
//     edges in both directions is read twice;
//   - weighted (an edge type and weight property given to the coordinator): its in-entries, each
//     message multiplied by the sender's share for this receiver, which is the weight of the
//     sender's edges to it over the weight of all the sender's edges (self-loops left out),
//     computed once at loading;
// never from itself (self-loop entries are skipped), and only from senders that published in the
// previous superstep. The walk has one fixed order, so a float sum of the messages is the same for
// any number of workers; and a receiver can never read more than its row holds.
//
// Thread-safety: a vertex program runs on one worker at a time; inside barrier_receive it writes
// only its own fields and publishes through the messager, which takes concurrent calls for
// different ids.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn::graph::algorithms::message_passing {

// The messages a vertex receives in the current superstep (see the file comment). Cheap to copy;
// valid for the superstep it was handed out in.
template <class M>
class message_range {
 public:
  message_range() = default;
  message_range(const uint32_t* first, const uint32_t* last, uint32_t self, bool in_only, const M* messages,
                const uint8_t* published, const float* shares) noexcept
      : first_(first), last_(last), messages_(messages), published_(published), shares_(shares), self_(self),
        in_only_(in_only) {}

  // Calls fn(message) for every message received, in ascending entry order.
  template <class Fn>
  void for_each(Fn&& fn) const {
    if (!messages_) return;
    if (shares_ || published_ || in_only_) {
      size_t k = 0;
      for (const uint32_t* e = first_; e != last_; ++e, ++k) {
        const uint32_t raw = *e;
        if (in_only_ && (raw & kOut)) break;
        const uint32_t u = raw & kMask;
        if (u == self_ || (published_ && !published_[u])) continue;
        if (!shares_) fn(messages_[u]);
        else if (shares_[k] >= 0.0f) fn(scaled(messages_[u], shares_[k]));
      }
      return;
    }
    for (const uint32_t* e = first_; e != last_; ++e) {
      const uint32_t u = *e & kMask;
      if (u != self_) fn(messages_[u]);
    }
  }

 private:
  static constexpr uint32_t kOut = 0x80000000u;
  static constexpr uint32_t kMask = 0x7fffffffu;

  // A message times a share: in float for float messages; for integer messages the float product
  // truncated toward zero.
  static M scaled(M message, float share) noexcept {
    if constexpr (std::is_floating_point_v<M>) return static_cast<M>(message * share);
    else return static_cast<M>(static_cast<float>(message) * share);
  }

  const uint32_t* first_ = nullptr;
  const uint32_t* last_ = nullptr;
  const M* messages_ = nullptr;
  const uint8_t* published_ = nullptr;  // null when every vertex published
  const float* shares_ = nullptr;       // null when unweighted; else one per entry from first_,
                                        // negative where the sender sends nothing
  uint32_t self_ = 0;
  bool in_only_ = false;
};

// What a vertex program sees of the engine. The coordinator (coordinator.h) is the implementation.
template <class V, class M>
class messager_interface {
 public:
  virtual ~messager_interface() = default;

  // Number of vertices of the run (the adjacency table's rows once loaded).
  virtual size_t get_vertices_num() = 0;
  // Publishes vertex id's message of this superstep. bidirection must be the flag the run was
  // loaded with (receivers read by that flag); a different one throws vorn_exception
  // S_INVALID_PARAMETER (7).
  virtual void send_to_neighbors(uint32_t id, M message, bool bidirection) = 0;
  // The same for a weighted run, whose receivers scale the message by their share (the flag is not
  // read); an unweighted run treats it as send_to_neighbors.
  virtual void send_to_neighbors_with_weight_percent(uint32_t id, M message, bool bidirection) = 0;
  // Appends the current values of vertex id's neighbours, in row order: every entry with
  // bidirection true (the vertex itself once per self-loop entry), the in-entries with false. Meant
  // for passes in which no neighbour of the reading vertex changes meanwhile (colour batches).
  virtual void syn_retrieve_values_from_neighbors(uint32_t id, std::vector<V>& out, bool bidirection) = 0;
  // Adds |value - old_value| of vertex id to a running sum nothing in the engine reads.
  virtual void aggregate_abs_diff(uint32_t id) = 0;
  // What vertex id received: the messages published in the previous superstep (none in the first).
  virtual message_range<M> get_receiving_message_queue(uint32_t id) = 0;
};

// A vertex program. The engine calls barrier_receive once per vertex per superstep; on_receive and
// on_notify belong to the interface but the engine never calls them.
template <class V, class M>
class vertex {
 public:
  virtual ~vertex() = default;
  virtual void on_receive(M) {}
  virtual void on_notify() {}
  virtual void barrier_receive(uint64_t epoch) = 0;

  uint32_t id = 0;      // the node id
  uint32_t degree = 0;  // out-entries of the row (bidirection false) or all its entries (true)
  V value{};            // current value
  V old_value{};        // value before the latest update (the program keeps it)
  messager_interface<V, M>* messager = nullptr;
};

// Makes the vertices of a run. The coordinator calls reserve_vertices(n) once, then get_vertex once
// per id from parallel workers (at most once per id); a getter keeps the vertices of a run in one
// array and owns them.
template <class V, class M>
class vertex_getter {
 public:
  virtual ~vertex_getter() = default;
  virtual void reserve_vertices(size_t n) = 0;
  // Vertex id, with messager, id and degree set and the program's initial value and old value.
  virtual vertex<V, M>* get_vertex(messager_interface<V, M>& messager, V init_value, uint32_t id,
                                   uint32_t degree) = 0;
};

// Storage for the n vertices of one run, all of one program type T: one array, each vertex built
// in place by get_vertex (from any worker) and destroyed with the array.
template <class T>
class vertex_array {
 public:
  vertex_array() = default;
  vertex_array(const vertex_array&) = delete;
  vertex_array& operator=(const vertex_array&) = delete;
  ~vertex_array() { reset(0); }

  // Drops the vertices built so far and makes room for n, none built.
  void reset(size_t n) {
    for (size_t i = 0; i < built_.size(); ++i)
      if (built_[i]) slot(i)->~T();
    storage_.reset();
    built_.clear();
    if (n == 0) return;
    storage_.reset(new cell[n]);
    built_.assign(n, 0);
  }
  template <class... Args>
  T* emplace(size_t i, Args&&... args) {
    if (built_[i]) slot(i)->~T();
    T* v = new (slot(i)) T(std::forward<Args>(args)...);
    built_[i] = 1;
    return v;
  }

 private:
  struct cell {
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  T* slot(size_t i) noexcept { return std::launder(reinterpret_cast<T*>(storage_[i].bytes)); }

  std::unique_ptr<cell[]> storage_;
  std::vector<uint8_t> built_;
};

}  // namespace vorn::graph::algorithms::message_passing
