// coordinator: the vertex-program engine's one implementation of messager_interface (vertex.h). It
// loads one vertex per row of the graph's plain adjacency table, keeps the published messages of
// the current and the previous superstep, and runs the passes the superstep stages need:
// barrier_sync (every vertex program once), swap_messag_queues (the superstep's messages become
// the next one's received ones), the two convergence aggregates, the colouring and the colour-batch
// step of the semi-synchronous stage.
//
// Messages live in two arrays of one message per vertex (the send set, written by this superstep's
// sends, and the receive set, read through get_receiving_message_queue), plus one "published" byte
// per vertex and set; the receive side walks the receiver's row (vertex.h). Nothing is allocated
// during the supersteps.
//
// A run is driven either through vertex objects made by a vertex_getter (vertex.h) or through one
// range_program (range_program.h), which gets the message arrays directly and keeps its values in
// arrays by id. A range program publishes every vertex in every superstep, so its runs keep no
// "published" bytes. syn_retrieve_values_from_neighbors and mini_batch_sync_without_send need
// vertex objects; colour_batch runs a class through either.
//
// Aggregates reduce over fixed blocks of kAggregateBlock ids: each block sums (or counts) its
// vertices in id order, and the block results are added in block order, so a float sum, and with
// it the epoch a convergence test stops at, does not depend on the number of workers. barrier_sync
// computes them for its own vertices on the way; the aggregate calls reuse those results until
// something else changes the values. barrier_sync(epoch, false) leaves them to the first aggregate
// call (a stage whose test cannot stop the run never pays for them).
//
// Errors: the constructor throws vorn_exception S_INVALID_PARAMETER (7) "Get edge schema failed!"
// for an edge type the graph lacks and "Get edge property failed!" for a weight property that is
// missing, dirty or not numeric; load_all_vertices throws S_MEMORY_DATA_NOT_LOADED (97) for a
// detached or short adjacency table, and "Weight should not be negative!" (7) for a negative, NaN or
// infinite weight of a weighted run; mini_batch_sync_without_send and
// syn_retrieve_values_from_neighbors throw S_INVALID_PARAMETER (7) in a range program's run, as
// graph_coloring and colour_batch do for a range program without colour batches.
// Exceptions of a vertex program leave the pass that runs it. check_clock throws S_SERVER_TIMEOUT
// (23) once the query clock of the request that made the coordinator has run out (the stages poll
// it between epochs).
// Thread-safety: one run per coordinator; the messaging operations take concurrent calls for
// different ids from inside a pass; the pass operations are called one at a time.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/vorn_exception.h"
#include "bedrock/records/property_type.h"
#include "bedrock/records/schema.h"
#include "graph/algorithms/base/graph_access.h"
#include "graph/algorithms/message_passing/colour_classes.h"
#include "graph/algorithms/message_passing/range_program.h"
#include "graph/algorithms/message_passing/vertex.h"
#include "graph/algorithms/message_passing/weighted_shares.h"
#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::message_passing {

constexpr size_t kAggregateBlock = 4096;
constexpr size_t kProgramGrain = 256;  // vertex programs per task within a block
constexpr size_t kProgramRange = 1024; // a range program's ids per task in a pass without aggregates
constexpr size_t kSerialClass = 512;   // colour classes smaller than this, and
constexpr size_t kSerialWork = 16384;  // with fewer row entries than this, run serially

template <class V, class M>
class coordinator final : public messager_interface<V, M> {
 public:
  // An empty edge_type makes the run unweighted (weight_property is then not read).
  coordinator(const graph_access& graph, vertex_getter<V, M>& getter, const std::string& edge_type,
              const std::string& weight_property)
      : graph_(graph), getter_(&getter) {
    weighting(edge_type, weight_property);
  }
  // A run of a range program (range_program.h), weighted as above.
  coordinator(const graph_access& graph, range_program<V, M>& program, const std::string& edge_type,
              const std::string& weight_property)
      : graph_(graph), program_(&program) {
    weighting(edge_type, weight_property);
  }
  coordinator(const coordinator&) = delete;
  coordinator& operator=(const coordinator&) = delete;

  // Creates every vertex (through the getter) and the message arrays; returns the number of
  // vertices. bidirection decides what the vertices receive (vertex.h) and their degree: the
  // row's out-entries when false, all its entries when true. A range program loads its own state.
  size_t load_all_vertices(V init_value, bool bidirection) {
    rows_ = &graph_.adjacency_rows();
    const size_t n = rows_->size();
    vertices_num_ = n;
    bidirection_ = bidirection;
    if (!unweighted_) compute_weighted_shares(graph_, *rows_, edge_schema_.type_i, *weight_, shares_);
    // A program that runs colour batches in place publishes nothing: no message arrays.
    const size_t slots = program_ && !program_->publishes() ? 0 : n;
    for (int s = 0; s < 2; ++s) {
      messages_[s].assign(slots, M{});
      published_[s].assign(program_ ? 0 : n, 0);
      all_published_[s] = program_ != nullptr;
    }
    const size_t blocks = (n + kAggregateBlock - 1) / kAggregateBlock;
    block_diff_.assign(blocks, V{});
    block_changed_.assign(blocks, V{});
    block_missing_.assign(blocks, 0);
    fresh_ = false;
    send_set_ = 0;
    if (program_) {
      vertices.clear();
      program_->load(pull_layout{rows_, bidirection, unweighted_ ? nullptr : &shares_}, init_value);
      return n;
    }
    vertices.assign(n, nullptr);
    getter_->reserve_vertices(n);
    const adj_rows& rows = *rows_;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 256), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        const std::vector<uint32_t>& row = rows[i];
        const size_t degree = bidirection ? row.size() : row.size() - first_out_entry(row);
        vertices[i] = getter_->get_vertex(*this, init_value, static_cast<uint32_t>(i), static_cast<uint32_t>(degree));
      }
    });
    return n;
  }

 private:
  // Reads the weight property of a weighted run (an empty edge_type: unweighted).
  void weighting(const std::string& edge_type, const std::string& weight_property) {
    if (edge_type.empty()) return;
    if (graph_.edge_schema(edge_type, edge_schema_, true) != S_OK)
      throw vorn_exception(S_INVALID_PARAMETER, "Get edge schema failed!");
    for (const entity_property_i& p : edge_schema_.props)
      if (p.name == weight_property) {
        weight_ = &p;
        break;
      }
    if (!weight_ || !weight_->is_valid() || !is_numeric_type(weight_->type))
      throw vorn_exception(S_INVALID_PARAMETER, "Get edge property failed!");
    unweighted_ = false;
  }

 public:
  // ---- messager_interface --------------------------------------------------------------------

  size_t get_vertices_num() override { return vertices_num_ == kUnknown ? graph_.node_id_size() : vertices_num_; }

  void send_to_neighbors(uint32_t id, M message, bool bidirection) override {
    if (bidirection != bidirection_)
      throw vorn_exception(S_INVALID_PARAMETER, "a send's direction differs from the one the run was loaded with");
    publish(id, message);
  }

  void send_to_neighbors_with_weight_percent(uint32_t id, M message, bool bidirection) override {
    if (unweighted_) send_to_neighbors(id, message, bidirection);
    else publish(id, message);
  }

  void syn_retrieve_values_from_neighbors(uint32_t id, std::vector<V>& out, bool bidirection) override {
    needs_vertices();
    const std::vector<uint32_t>& row = (*rows_)[id];
    const size_t take = bidirection ? row.size() : first_out_entry(row);
    const size_t at = out.size();
    out.resize(at + take);  // one growth, then plain stores
    V* to = out.data() + at;
    for (size_t k = 0; k < take; ++k) to[k] = vertices[row[k] & kIdMask]->value;
  }

  void aggregate_abs_diff(uint32_t id) override {
    needs_vertices();
    const V d = abs_diff(vertices[id]->value, vertices[id]->old_value);
    V seen = abs_diff_sum_.load(std::memory_order_relaxed);
    while (!abs_diff_sum_.compare_exchange_weak(seen, static_cast<V>(seen + d), std::memory_order_relaxed)) {
    }
  }

  message_range<M> get_receiving_message_queue(uint32_t id) override {
    const int recv = 1 - send_set_;
    if (!received_any_) return {};
    const std::vector<uint32_t>& row = (*rows_)[id];
    const uint8_t* published = all_published_[recv] ? nullptr : published_[recv].data();
    if (!unweighted_)
      return {row.data(), row.data() + row.size(), id, true, messages_[recv].data(), published,
              shares_.shares.data() + shares_.offsets[id]};
    return {row.data(), row.data() + row.size(), id, !bidirection_, messages_[recv].data(), published, nullptr};
  }

  // ---- superstep passes ----------------------------------------------------------------------

  // Polled by the stages between epochs: the request's clock, taken when the coordinator was made.
  void check_clock() const { clock_.check(); }

  // Runs barrier_receive(epoch) of every vertex; the end of the pass is the superstep's barrier.
  // With aggregate false the block aggregates are left to the first aggregate call.
  void barrier_sync(uint64_t epoch, bool aggregate = true) {
    if (program_) {
      program_sync(epoch, aggregate);
      return;
    }
    const int send = send_set_;
    run_blocks([&](size_t b, size_t first, size_t last) {
      // The programs of a block run in parallel too: a block holding hubs can cost more than all
      // the others, and blocks alone would leave the other workers idle meanwhile. The block's
      // sums below stay serial, in id order.
      tbb::parallel_for(tbb::blocked_range<size_t>(first, last, kProgramGrain),
                        [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t i = r.begin(); i != r.end(); ++i) vertices[i]->barrier_receive(epoch);
                        });
      uint32_t missing = 0;
      for (size_t i = first; i < last; ++i) missing += published_[send][i] ? 0 : 1;
      block_missing_[b] = missing;
      if (aggregate) block_aggregates(b, first, last);
    });
    fresh_ = aggregate;
    bool all = true;
    for (const uint32_t m : block_missing_) all = all && m == 0;
    all_published_[send] = all;
  }

  // What this superstep sent becomes what the next one receives; the old receive set is cleared
  // for the next superstep's sends.
  void swap_messag_queues() {
    send_set_ = 1 - send_set_;
    received_any_ = true;
    if (program_) return;  // every vertex publishes: no bytes to clear
    std::vector<uint8_t>& next = published_[send_set_];
    tbb::parallel_for(tbb::blocked_range<size_t>(0, next.size(), 1 << 16), [&](const tbb::blocked_range<size_t>& r) {
      std::fill(next.begin() + static_cast<std::ptrdiff_t>(r.begin()),
                next.begin() + static_cast<std::ptrdiff_t>(r.end()), uint8_t{0});
    });
    all_published_[send_set_] = false;
  }

  // Sum over the vertices of |value - old_value|, by fixed blocks (a NaN anywhere gives NaN).
  V async_aggregate_abs_diff() {
    refresh();
    V total{};
    for (const V d : block_diff_) total = static_cast<V>(total + d);
    return total;
  }
  // Number of vertices whose value differs from old_value (a NaN value counts as changed).
  V async_aggregate_diff_count() {
    refresh();
    V total{};
    for (const V c : block_changed_) total = static_cast<V>(total + c);
    return total;
  }

  // The colour classes of the adjacency table (colour_classes.h), kept with the graph for later
  // runs; a range program gets them too.
  void graph_coloring(std::vector<std::vector<uint32_t>>& classes) const {
    graph_colour_classes(graph_.graph(), *rows_, classes);
    if (program_) program_->lay_out(classes);
  }

  // Updates colour class `colour` (whose members are `members`) in place: through the range
  // program's receive_class, or as mini_batch_sync_without_send does for vertex objects.
  void colour_batch(uint64_t epoch, size_t colour, const std::vector<uint32_t>& members) {
    if (!program_) {
      mini_batch_sync_without_send(epoch, members);
      return;
    }
    fresh_ = false;
    program_->receive_class(epoch, colour);
  }

  // Runs barrier_receive(epoch) of the members of one colour class; sends nothing. Colourings of
  // skewed graphs have many classes of few members, most of them light and some all hubs: a class
  // of fewer than kSerialClass members whose rows hold fewer than kSerialWork entries runs on the
  // calling thread (handing it to the workers would cost more than the class), and the other
  // small ones are split member by member.
  void mini_batch_sync_without_send(uint64_t epoch, const std::vector<uint32_t>& members) {
    needs_vertices();
    fresh_ = false;
    size_t grain = 64;
    if (members.size() < kSerialClass) {
      size_t work = 0;
      for (const uint32_t v : members) work += (*rows_)[v].size();
      if (work < kSerialWork) {
        for (const uint32_t v : members) vertices[v]->barrier_receive(epoch);
        return;
      }
      grain = 1;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, members.size(), grain), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) vertices[members[i]]->barrier_receive(epoch);
    });
  }

  // The vertices by id, owned by the getter; read after the run for the results.
  std::vector<vertex<V, M>*> vertices;

 private:
  static constexpr size_t kUnknown = ~size_t{0};

  static V abs_diff(V value, V old_value) {
    if constexpr (std::is_floating_point_v<V>) return std::fabs(value - old_value);
    else return value > old_value ? static_cast<V>(value - old_value) : static_cast<V>(old_value - value);
  }
  static bool differs(V value, V old_value) { return !(value == old_value); }

  void needs_vertices() const {
    if (program_)
      throw vorn_exception(S_INVALID_PARAMETER, "a range program's run has no vertex objects to read or batch");
  }

  // A range program's superstep. With aggregates: its ranges in parallel within each fixed block,
  // then the block's sums over its value arrays, serially in id order. Without: one parallel pass
  // over ranges of at least kProgramRange ids (fewer and longer tasks than blocks split by
  // kProgramGrain).
  void program_sync(uint64_t epoch, bool aggregate) {
    const superstep_messages<M> io{received_any_ ? messages_[1 - send_set_].data() : nullptr,
                                   messages_[send_set_].data()};
    const auto run = [&](const tbb::blocked_range<size_t>& r) {
      program_->barrier_receive_range(epoch, r.begin(), r.end(), io);
    };
    if (aggregate) {
      run_blocks([&](size_t b, size_t first, size_t last) {
        tbb::parallel_for(tbb::blocked_range<size_t>(first, last, kProgramGrain), run);
        block_aggregates(b, first, last);
      });
    } else {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, loaded(), kProgramRange), run);
    }
    fresh_ = aggregate;
  }

  // The sums of fixed block b (ids [first, last)), in id order.
  void block_aggregates(size_t b, size_t first, size_t last) {
    V diff{}, changed{};
    if (program_) {
      const V* value = program_->values();
      const V* old = program_->old_values();
      for (size_t i = first; i < last; ++i) {
        diff = static_cast<V>(diff + abs_diff(value[i], old[i]));
        changed = static_cast<V>(changed + (differs(value[i], old[i]) ? V(1) : V(0)));
      }
    } else {
      for (size_t i = first; i < last; ++i) {
        const vertex<V, M>& v = *vertices[i];
        diff = static_cast<V>(diff + abs_diff(v.value, v.old_value));
        changed = static_cast<V>(changed + (differs(v.value, v.old_value) ? V(1) : V(0)));
      }
    }
    block_diff_[b] = diff;
    block_changed_[b] = changed;
  }

  void publish(uint32_t id, M message) {
    messages_[send_set_][id] = message;
    published_[send_set_][id] = 1;
  }

  // The vertices loaded (none before load_all_vertices).
  size_t loaded() const noexcept { return vertices_num_ == kUnknown ? 0 : vertices_num_; }

  // fn(block, first id, end id) for every fixed block, in parallel.
  template <class Fn>
  void run_blocks(Fn&& fn) {
    const size_t n = loaded();
    const size_t blocks = (n + kAggregateBlock - 1) / kAggregateBlock;
    tbb::parallel_for(size_t{0}, blocks, [&](size_t b) {
      fn(b, b * kAggregateBlock, std::min(n, (b + 1) * kAggregateBlock));
    });
  }

  // Recomputes the block aggregates when the values changed since barrier_sync computed them.
  void refresh() {
    if (fresh_) return;
    run_blocks([&](size_t b, size_t first, size_t last) { block_aggregates(b, first, last); });
    fresh_ = true;
  }

  const graph_access& graph_;
  const request_clock clock_;  // on the calling thread: the stages run on workers
  vertex_getter<V, M>* getter_ = nullptr;  // exactly one of these two is set
  range_program<V, M>* program_ = nullptr;
  const adj_rows* rows_ = nullptr;
  size_t vertices_num_ = kUnknown;
  bool bidirection_ = false;
  bool unweighted_ = true;
  entity_schema_s edge_schema_;
  const entity_property_i* weight_ = nullptr;
  weighted_shares shares_;

  std::vector<M> messages_[2];
  std::vector<uint8_t> published_[2];
  bool all_published_[2] = {false, false};
  int send_set_ = 0;
  bool received_any_ = false;  // false during the first superstep: nothing was sent before it

  std::vector<V> block_diff_, block_changed_;
  std::vector<uint32_t> block_missing_;
  bool fresh_ = false;
  std::atomic<V> abs_diff_sum_{V{}};
};

}  // namespace vorn::graph::algorithms::message_passing
