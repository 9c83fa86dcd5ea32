// range_program: a vertex program that runs a whole range of ids per call, for programs whose
// state is one value per vertex and which publish every vertex in every superstep (PageRank).
//
// A per-vertex program (vertex.h) costs a virtual call, a receive range and a send per vertex per
// superstep, and the engine reads its state through a pointer per vertex. A range program keeps
// its values in arrays by id and gets the superstep's message arrays directly: it sums what a
// vertex receives in one tight loop over the vertex's adjacency row and writes the vertex's
// message with a plain store. The messages it reads are the ones the per-vertex receive side would
// hand out (vertex.h): with receive_all false the row's in-entries, with true every entry, in
// ascending entry order, never the vertex itself, each in-entry k of a weighted run scaled by
// shares->shares[shares->offsets[v] + k] and left out where that share is negative.
//
// The coordinator (coordinator.h) drives it like the per-vertex programs: load once, then per
// superstep barrier_receive_range over disjoint id ranges from parallel workers, the convergence
// aggregates over values() and old_values() in fixed id blocks.
//
// A program may run colour batches instead (mini_batch_node.h): it then publishes nothing
// (publishes() false: the run keeps no message arrays), gets the colour classes once through
// lay_out, and per epoch updates every class in ascending colour order through receive_class, which
// runs the class's members itself (in parallel or not: no two of them are neighbours). Its values
// are read after each epoch only. The defaults refuse colour batches with vorn_exception
// S_INVALID_PARAMETER (7).
//
// Thread-safety: load runs alone; barrier_receive_range takes concurrent calls for disjoint
// ranges and writes only the state and messages of its own ids.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bedrock/vorn_exception.h"

#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/message_passing/weighted_shares.h"

namespace vorn::graph::algorithms::message_passing {

// What a range program reads of the run: fixed from loading to the end of the run.
struct pull_layout {
  const adj_rows* rows = nullptr;           // the adjacency table, one row per id
  bool receive_all = false;                 // the run's bidirection flag
  const weighted_shares* shares = nullptr;  // null when unweighted
};

// The message arrays of one superstep, by id.
template <class M>
struct superstep_messages {
  const M* received = nullptr;  // published in the previous superstep; null in the first
  M* sent = nullptr;            // this superstep's; a range writes the entries of its ids
};

template <class V, class M>
class range_program {
 public:
  virtual ~range_program() = default;

  // Makes the state of ids 0 .. layout.rows->size() - 1 with value init_value and old value V{}.
  virtual void load(const pull_layout& layout, V init_value) = 0;
  // Superstep epoch for ids [first, last): receive (from the second superstep on), update, and
  // publish every id of the range into messages.sent.
  virtual void barrier_receive_range(uint64_t epoch, size_t first, size_t last,
                                     const superstep_messages<M>& messages) = 0;
  // The current and the previous values by id (as many as were loaded).
  virtual const V* values() const = 0;
  virtual const V* old_values() const = 0;

  // Colour batches: see the file comment.
  virtual bool publishes() const { return true; }
  virtual void lay_out(const std::vector<std::vector<uint32_t>>&) { no_batches(); }
  virtual void receive_class(uint64_t, size_t) { no_batches(); }

 private:
  [[noreturn]] static void no_batches() {
    throw vorn_exception(S_INVALID_PARAMETER, "this range program does not run colour batches");
  }
};

}  // namespace vorn::graph::algorithms::message_passing
