// Pieces shared by the property-column operations of graph_db (only their .cpp files include this):
// chunk sizes, per-type read plans, the per-worker buffers of batched storage reads, the flat output
// of a column read (bool columns through a byte buffer), and the node-type set.
//
// Chunking: a pass that reads records only runs over chunks of CACHED_GRAIN ids; a pass that reads
// stored rows runs over chunks of at most BATCH ids and makes one batched storage read per chunk
// (get_nodes / get_edges), so storage can serve a chunk with one multi-key read and a worker never
// holds more than BATCH stored rows.
//
// Thread-safety: type_set may be set from many workers at once; the batch buffers belong to one
// worker each (enumerable_thread_specific); the rest is read-only during a pass.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "bedrock/huge_pages.h"
#include "bedrock/storage/storage_interface2.h"
#include "bedrock/records/ids.h"
#include "bedrock/records/schema.h"
#include "graph/inmem-db/src/v2/records/cell_codec.h"
#include "graph/inmem-db/src/v2/records/rel_records.h"

namespace vorn::graph::memdb::v2 {

using storage::prow;

inline constexpr size_t CACHED_GRAIN = 4096;
inline constexpr size_t BATCH = 512;
inline constexpr const char* kSource = "graph/inmem-db/src/v2/graph_db";

// A pass's chunk body as a function pointer and its context. The two parallel loops below are
// compiled once (graph_db_columns_node_reads.cpp) for every pass and value type, instead of one copy
// of the loop's task types per pass; the call through the pointer costs once per chunk.
struct chunk_body {
  void* context;
  void (*call)(void* context, size_t begin, size_t end);

  template <class F>
  static chunk_body of(F& f) noexcept {
    return {const_cast<void*>(static_cast<const void*>(std::addressof(f))),
            [](void* c, size_t b, size_t e) { (*static_cast<F*>(c))(b, e); }};
  }
};
void run_batches(size_t n, chunk_body body);
void run_chunks(size_t n, size_t grain, chunk_body body);

// Runs f(begin, end) over [0, n) in parallel chunks of at most BATCH positions.
template <class F>
void for_batches(size_t n, F&& f) {
  run_batches(n, chunk_body::of(f));
}

// Runs f(begin, end) over [0, n) in parallel chunks of about `grain` positions.
template <class F>
void for_chunks(size_t n, size_t grain, F&& f) {
  run_chunks(n, grain, chunk_body::of(f));
}

// Per-worker buffers of one batched node read.
struct node_batch {
  std::vector<storage::node_row_key> keys;
  std::vector<size_t> at;  // position in the chunk of each key
  std::vector<prow> rows;
  void clear() {
    keys.clear();
    at.clear();
  }
};

// Per-worker buffers of one batched edge read.
struct edge_batch {
  std::vector<edge_id_basic> keys;
  std::vector<size_t> at;
  std::vector<const uint8_t*> recs;
  std::vector<prow> rows;
  void clear() {
    keys.clear();
    at.clear();
    recs.clear();
  }
};

// The read plan of one node or edge type: its columns and whether the records serve all of them.
struct type_plan {
  const entity_schema_s* schema = nullptr;
  std::vector<column> cols;
  bool cached_only = true;
};

// The schema entry of each type id (the first entry carrying it); null for an id with no entry.
// Looking entries up by id keeps a read right when the list has gaps (a type dropped before
// another) and never indexes past the list.
std::array<const entity_schema_s*, 256> types_by_id(const std::vector<entity_schema_s>& list);

// 256 bits, one per type byte, set concurrently without losing bits.
class type_set {
 public:
  void set(uint8_t t) noexcept { w_[t >> 6].fetch_or(uint64_t{1} << (t & 63), std::memory_order_relaxed); }
  bool test(uint8_t t) const noexcept { return (w_[t >> 6].load(std::memory_order_relaxed) >> (t & 63)) & 1; }

 private:
  std::array<std::atomic<uint64_t>, 4> w_{};
};

// Sets the type bytes of the listed ids that lie below the table's end (one parallel pass).
void mark_listed_types(const global::node_table& table, const std::vector<uint32_t>& ids, type_set& seen);

// Logs a listed node whose record changed type after mark_listed_types saw it (its row is skipped).
void log_type_changed(uint32_t id, size_t pos);

// Calls f(k) for every position k < n of a batched storage read that `failed` (ascending
// positions, as storage returns them) does not name.
template <class Failures, class F>
void for_each_read(const Failures& failed, size_t n, F&& f) {
  size_t next = 0;
  for (size_t k = 0; k < n; ++k) {
    if (next < failed.size() && failed[next].pos == k) {
      ++next;
      continue;
    }
    f(k);
  }
}

// The flat output of a column read: cells written in place for numbers, through a byte buffer for
// a packed bool vector (packed by whole 64-bit words after the pass).
template <class T>
class flat_output {
 public:
  // Gives out n cells. keep: cells below the old size keep their content and new cells take
  // `fill`; otherwise the content of every cell is left to the pass (which writes every cell).
  flat_output(std::vector<T>& out, size_t n, T fill, bool keep) : out_(out), n_(n) {
    if constexpr (std::is_same_v<T, bool>) {
      bytes_.assign(n, fill ? 1 : 0);
      if (keep) unpack_bits(out, std::min(n, out.size()), bytes_.data());
    } else if (keep) {
      out.resize(n, fill);
    } else {
      // A large fresh output is advised for huge pages before its first write: zeroing it then
      // costs a few hundred page faults rather than one per 4 KiB page.
      if (out.capacity() < n) {
        std::vector<T>().swap(out);
        out.reserve(n);
        advise_huge_pages(out.data(), n * sizeof(T));
      }
      out.resize(n);
    }
  }
  cell_t<T>* cells() {
    if constexpr (std::is_same_v<T, bool>) return bytes_.data();
    else return out_.data();
  }
  // Publishes the cells (packs a bool column).
  void finish() {
    if constexpr (std::is_same_v<T, bool>) {
      out_.resize(n_);
      pack_bits(bytes_.data(), n_, out_);
    }
  }

 private:
  std::vector<T>& out_;
  size_t n_;
  std::vector<uint8_t> bytes_;
};

// A copy of `v` as a cell.
template <class T>
inline cell_t<T> as_cell(T v) {
  return static_cast<cell_t<T>>(v);
}

}  // namespace vorn::graph::memdb::v2
