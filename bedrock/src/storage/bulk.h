// Bulk import inside the storage layer (private to libbedrock): the node and edge appenders, the
// staging area they keep staged rows in, the dictionary pass over a whole import, and the writing
// of sorted runs into SST files that one IngestExternalFiles call makes visible at once.
//
// All-or-nothing: staged rows are invisible until the commit's single ingestion, which RocksDB
// records atomically across column families (a crash before it leaves nothing; after it,
// everything). The write-ahead log is not involved: the ingestion syncs every file it takes in
// before it records it.
// Why the import is built this way (one ingestion, sorted runs, three staging roads, huge pages),
// with the figures that paid for each: bulk.md beside this file.
#pragma once
#include <rocksdb/db.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/huge_pages.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/storage/import_helpers.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph::storage::detail {

// What the appenders use of the engine's internals.
class bulk_access {
 public:
  using code_request = engine::code_request;
  static S convert_row(const type_info& t, const std::string* cells, size_t n, row_vals& vals) {
    return engine::convert_cells(t, cells, n, vals);
  }
  static S convert_row(const type_info& t, const std::string_view* cells, size_t n, row_vals& vals) {
    return engine::convert_cells(t, cells, n, vals);
  }
  // The row blob, encoded into a buffer of the calling thread (valid until its next call).
  static const std::string& encode_row(const type_info& t, const row_vals& vals) {
    thread_local std::string blob;
    engine::encode_row(t, vals, blob);
    return blob;
  }
  // The row blob, encoded into `out`.
  static void encode_row(const type_info& t, const row_vals& vals, std::string& out) {
    engine::encode_row(t, vals, out);
  }
  static void index_entries(entity_kind k, const type_info& t, const row_vals& vals, std::string_view suffix,
                            std::vector<idx_entry>& out) {
    engine::index_entries(k, t, vals, suffix, out);
  }
  static std::string index_prefix(entity_kind k, uint8_t type_id, uint16_t uid) {
    return engine::index_prefix(k, type_id, uid);
  }
  static bool unique_key(entity_kind k, const type_info& t, const index_info& ix, const row_vals& vals,
                         std::string& key) {
    return engine::unique_key(k, t, ix, vals, key);
  }
  static S unique_lookup_key(entity_kind k, const type_info& t, const index_info& ix, const std::string* const* texts,
                             size_t n, std::string& key) {
    return engine::unique_lookup_key(k, t, ix, texts, n, key);
  }
  static S placed_vals(const type_info& t, const prow& row, row_vals& vals) {
    return engine::placed_vals(t, row, vals);
  }
  static void collect_codes(engine& e, const type_info& t, const row_vals& vals, uint32_t width,
                            std::vector<code_request>& reqs) {
    e.collect_codes(t, vals, width, reqs);
  }
  // reqs: any contiguous list of requests (a std::vector, or an import's code_list).
  template <class Codes>
  static void write_slot(engine& e, const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width,
                         const Codes& reqs, size_t first) {
    e.write_slot(t, vals, slot, width, reqs.data(), first);
  }
  // The slot bytes of a row whose type has no coded property (no dictionary codes to look up).
  static void write_plain_slot(const type_info& t, const row_vals& vals, uint8_t* slot, uint32_t width) {
    engine::write_slot(t, vals, slot, width, nullptr, 0);
  }
  static S lowest_free_rel(engine& e, uint8_t type, uint32_t s, uint32_t t, uint16_t& rel, rocksdb::Iterator* it) {
    return e.lowest_free_rel(type, s, t, {}, rel, it);
  }
  static S first_edge_of_pair(engine& e, uint8_t type, uint32_t s, uint32_t t, uint16_t& rel, rocksdb::Iterator* it) {
    return e.first_edge_of_pair(type, s, t, rel, it);
  }
  static S write(engine& e, rocksdb::WriteBatch& b, bool sync) { return e.write(b, sync); }
  static std::atomic<uint64_t>& next_node_id(engine& e) { return e.next_node_id_; }
  static uint64_t next_write_seq(engine& e) { return e.next_write_seq(); }
  static void write_seq_done(engine& e, uint64_t seq) { e.write_seq_done(seq); }
  static S write_data(engine& e, rocksdb::WriteBatch& b, bool sync) { return e.write_data(b, sync); }
  static std::shared_mutex& write_gate(engine& e) { return e.write_gate_; }
  static stripe_locks& stripes(engine& e) { return e.stripes_; }
  static std::mutex& dict_mu(engine& e) { return e.dict_mu_; }
  static std::unordered_map<uint32_t, uint64_t>& dict_next(engine& e) { return e.dict_next_; }
  static bool cached_code(engine& e, const std::string& key, uint64_t& code) { return e.cached_code(key, code); }
};

// A view of a staged row, trivial so that a large table of them is not written before it is filled.
struct row_view {
  const char* p;
  size_t n;
  static row_view of(std::string_view v) { return {v.data(), v.size()}; }
  operator std::string_view() const { return {p, n}; }
};
// Staged rows in staging order, as views into the staging area that holds them (large: backed by
// huge pages where the kernel grants them).
using row_list = counted_vector<row_view>;
// The seqs of staged rows, in the same order.
using seq_list = counted_vector<uint64_t>;

// Rows copied into chunks that never move, each after its 4-byte length: staged rows live here
// instead of one heap string each, and go with a few chunks. The first chunk is small (an import
// of a few rows takes little); the later ones are large blocks on huge pages (counted_vector's
// blocks), since a first touch of a 4 KiB page costs several times what a share of a huge page
// does. A row longer than a chunk gets one of its own. The chunks are counted against the memory
// limit (charge_memory) while they are held.
// Thread-safety: one thread per arena.
class row_arena {
 public:
  static constexpr size_t FIRST_CHUNK = size_t{256} << 10;
  static constexpr size_t CHUNK = HUGE_BLOCK;
  // Where the copy's length is (row_at gives the copy back).
  BEDROCK_API const char* put(std::string_view row);
  static std::string_view row_at(const char* p) {
    uint32_t len;
    std::memcpy(&len, p, 4);
    return {p + 4, len};
  }

 private:
  struct chunk_free {
    size_t bytes;
    void operator()(char* p) const noexcept {
      huge_page_free(p, bytes);
      release_memory(bytes);
    }
  };
  std::vector<std::unique_ptr<char[], chunk_free>> chunks_;
  size_t used_ = 0, room_ = 0;
};

// The rows of one helper while it stages: record bytes keyed by the caller's sequence number. Held
// in memory up to a budget; beyond it each full batch goes sorted into the staging column family
// (as an ingested file, keyed helper id + BE64 seq) and is read back, in seq order, at commit.
//
// A caller that knows its rows up front (the rows of its files, numbered 0..n-1) names n with
// expect_rows(): those seqs then go straight to their own places in one table, without locks, their
// bytes into the adding worker's arena, and stay in memory whatever the budget (the table is what
// the commit needs anyway); other seqs take the batched road.
//
// Thread-safety: add() from many threads; everything else from one thread after staging ended.
class staging_area {
 public:
  staging_area(std::shared_ptr<engine> e, uint64_t helper_id);
  ~staging_area();  // drops what went to the staging column family

  void expect_rows(uint64_t n);
  S add(uint64_t seq, std::string_view bytes);
  uint64_t size() const;
  // Lists every record, in ascending seq: seqs[i] and bytes[i], views into the area that stay
  // valid until clear(). The area holds no record for a later take_all (what went to the staging
  // column family stays there until clear()). The store's status when reading spilled records
  // back fails.
  S take_all(seq_list& seqs, row_list& bytes);
  // Drops every record.
  void clear();

  // Memory budget per helper before a spill (tests lower it); 0 restores the default.
  BEDROCK_API static void set_memory_budget(size_t bytes);

 private:
  struct shard {
    std::mutex m;
    std::vector<std::pair<uint64_t, std::string>> recs;
    size_t bytes = 0;
  };
  S spill_locked(shard& sh);
  std::string key(uint64_t seq) const;

  std::shared_ptr<engine> eng_;
  uint64_t id_;
  static constexpr size_t SHARDS = 64;
  std::unique_ptr<shard[]> shards_;
  std::atomic<uint64_t> count_{0};  // records in the shards
  row_list direct_;                 // seq -> record, for seqs below expect_rows() (read only where direct_set_)
  counted_vector<uint8_t> direct_set_;
  std::atomic<uint64_t> shard_bytes_{0};  // charged for the shards' records (until spilled or cleared)
  std::atomic<bool> spilled_{false};
  // What the views of take_all show: the direct records' bytes, the shards' records (kept until
  // clear()) and records read back from the staging column family.
  tbb::enumerable_thread_specific<row_arena> arenas_;
  std::vector<std::vector<std::pair<uint64_t, std::string>>> taken_;
  row_arena read_back_;
};

// A fresh helper id (never reused in a process, and salted per process so that leftovers of a
// crashed one cannot collide).
uint64_t next_helper_id();

// The entries of one column family for an ingestion, sorted by key, keys unique: held as pairs in
// kv, or (when `at` is set) n entries made on demand: at(i, key_buf, value_buf) gives entry i as
// views into the caller's data or into the two buffers, from any thread. Written to SST files
// under a temporary directory of the store and ingested together with the other families' runs.
// A pair of kv whose entry in `deletes` is set removes its key instead (its value is not read).
struct cf_run {
  using entry_fn = std::function<std::pair<std::string_view, std::string_view>(size_t, std::string&, std::string&)>;
  cf_id cf;
  std::vector<std::pair<std::string, std::string>> kv;
  size_t n = 0;
  entry_fn at{};
  std::vector<uint8_t> deletes{};
  size_t size() const { return at ? n : kv.size(); }
};

// Writes every run to files (in parallel, each run cut into non-overlapping files) and ingests
// them in one atomic IngestExternalFiles call, together with the next write sequence number (its
// "~ingest:seq:" key is added to the meta run, which the caller may give with other "~ingest:" keys,
// sorted). The temporary directory is removed on every path.
// `alongside`, when given, runs while the files are written (it may use every worker too); an
// exception from it leaves before anything is ingested.
// `later`, when given, also runs while the files of `runs` are written, and appends runs of its
// own (work that needs longer before its runs are known); they are written once it returns and
// are ingested in the same call. A status other than S_OK from it, or an exception, leaves before
// anything is ingested.
using later_runs = std::function<S(std::vector<cf_run>& more)>;
S ingest_runs(engine& e, std::vector<cf_run>& runs, const std::function<void()>& alongside = {},
              const later_runs& later = {});

// The dictionary requests of a whole import: one per row and coded slot property (placed strings
// and texts; the same number for every row of a type), in row order, collected in parallel from
// the rows' blobs without decoding whole rows. texts[i] is the text of reqs[i] (reqs[i].s is not
// used): a view into the row's blob, or into the property's default when the row holds no value,
// so the blobs must outlive the codes and the dictionary run made from them. 76 when a blob does
// not decode.
struct import_codes {
  // A text as a trivial pair, so that the array of them is not written before it is filled.
  struct text_ref {
    const char* p;
    size_t n;
    std::string_view view() const { return {p, n}; }
  };
  using code_list = counted_vector<bulk_access::code_request>;
  size_t per_row = 0;
  code_list reqs;  // sized without zeroing; filled in parallel
  counted_vector<text_ref> texts;  // per_row * rows entries, sized without zeroing as reqs
};
S collect_import_codes(engine& e, const type_info& t, uint32_t width, size_t rows,
                       const std::function<std::string_view(size_t)>& blob_of, import_codes& out);

// Dictionary codes of a whole import: resolves every request (existing codes looked up in
// parallel, new texts given the next codes of their property) and sets `dict_run` to give the new
// dictionary entries on demand (views into the requests' texts). The caller holds the engine's
// dictionary mutex from this call through the ingest, so no other writer hands out the same codes
// meanwhile; on failure it calls forget_codes.
S bulk_resolve_codes(engine& e, import_codes& codes, cf_run& dict_run);
void forget_codes(engine& e, const import_codes::code_list& reqs);

// Appends make(i) for every i below n with keep(i), in ascending i, in parallel: counted per block,
// then written per block at its place (out's new entries are not zeroed first when it is a
// mem vector: each is written once, by the worker of its block).
template <class Keep, class Out, class Make>
void gather_if(size_t n, Keep keep, Out& out, Make make) {
  constexpr size_t B = size_t{1} << 16;
  const size_t blocks = (n + B - 1) / B;
  std::vector<size_t> at(blocks + 1, 0);
  tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
    size_t c = 0;
    for (size_t i = b * B, e = std::min(n, i + B); i < e; ++i) c += keep(i) ? 1 : 0;
    at[b + 1] = c;
  });
  for (size_t b = 0; b < blocks; ++b) at[b + 1] += at[b];
  const size_t base = out.size();
  out.resize(base + at[blocks]);
  tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
    size_t o = base + at[b];
    for (size_t i = b * B, e = std::min(n, i + B); i < e; ++i)
      if (keep(i)) out[o++] = make(i);
  });
}

// Factories (storage_manager.cpp calls them). The file and batch forms of the edge appender stage
// alike.
std::unique_ptr<storage_node_import_helper> make_node_appender(std::shared_ptr<engine> e, const std::string& type);
std::unique_ptr<storage_edge_import_helper> make_edge_appender(std::shared_ptr<engine> e, const std::string& type);
std::unique_ptr<storage_placed_import_helper> make_placed_appender(std::shared_ptr<engine> e);
// f on the engine of a store of this library, as a read of that store (the store's answer when it
// cannot be read now: closed, not open in this process); S_UNSUPPORTED (4) for a store of another kind.
S with_store_engine(storage_interface2& store, const std::function<S(engine&)>& f);

}  // namespace vorn::graph::storage::detail
