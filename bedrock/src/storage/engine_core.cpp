// engine: opening and closing the database, its options, records, memory images and the striped
// locks. Schema changes are in engine_schema.cpp, rows in engine_rows.cpp, nodes and edges in
// engine_nodes.cpp and engine_edges.cpp, cursors in cursors.cpp.
#include <rocksdb/cache.h>
#include <rocksdb/convenience.h>
#include <rocksdb/experimental.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/merge_operator.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>
#include <rocksdb/write_batch.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include <oneapi/tbb/task_arena.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/src/storage/hold.h"
#include "bedrock/src/storage/image_file.h"

namespace vorn::graph::storage::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEngineCoreLog = "bedrock/storage/engine";
constexpr uint64_t STORE_FORMAT = 1;
constexpr const char* CONFIG_KEY = "memdb.graph.config";

const char* const CF_NAMES[CF_COUNT] = {"default", "meta", "kv", "schema", "node_ids", "nodes", "edges", "idx", "dict",
                                        "staging"};

// The counters of meta only ever grow: concurrent writers merge what they handed out, in any order,
// and the store keeps the largest, lane by lane ("next_node_id" is one u64 lane, "counters" two).
class max_u64_operator final : public rocksdb::AssociativeMergeOperator {
 public:
  bool Merge(const rocksdb::Slice&, const rocksdb::Slice* existing, const rocksdb::Slice& value,
             std::string* new_value, rocksdb::Logger*) const override {
    const size_t lanes = std::max(existing ? existing->size() / 8 : 0, value.size() / 8);
    new_value->clear();
    for (size_t i = 0; i < std::max<size_t>(lanes, 1); ++i) {
      const uint64_t a = existing && existing->size() >= 8 * (i + 1) ? get_le<uint64_t>(existing->data() + 8 * i) : 0;
      const uint64_t b = value.size() >= 8 * (i + 1) ? get_le<uint64_t>(value.data() + 8 * i) : 0;
      put_le<uint64_t>(*new_value, std::max(a, b));
    }
    return true;
  }
  const char* Name() const override { return "vorn.max_u64"; }
};

// RocksDB's own log goes to ours, never to a file in the store: its file logger aborts the process
// (an assertion the Debian build keeps) on the first line it writes after a write to a full disk
// failed, and a store's directory is where a full disk is met. Its warnings are routine (an
// ingested file opened, a log replayed) and come at our info level; its errors at error level.
class rocks_log final : public rocksdb::Logger {
 public:
  rocks_log() : rocksdb::Logger(rocksdb::InfoLogLevel::WARN_LEVEL) {}
  using rocksdb::Logger::Logv;
  void Logv(const char* format, va_list ap) override { Logv(rocksdb::InfoLogLevel::INFO_LEVEL, format, ap); }
  void Logv(const rocksdb::InfoLogLevel level, const char* format, va_list ap) override {
    if (level < GetInfoLogLevel() || level == rocksdb::InfoLogLevel::HEADER_LEVEL) return;
    const int ours = level >= rocksdb::InfoLogLevel::ERROR_LEVEL ? 2 : 0;
    if (!log::enabled(ours)) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, ap);
    VORN_LOG(ours, 2, kEngineCoreLog) << "rocksdb: " << text;
  }
};

std::shared_ptr<rocksdb::Logger> rocks_logger() {
  static std::shared_ptr<rocksdb::Logger> logger = std::make_shared<rocks_log>();
  return logger;
}

// One block cache for every store of the process.
std::shared_ptr<rocksdb::Cache> shared_cache() {
  static std::shared_ptr<rocksdb::Cache> cache = rocksdb::NewLRUCache(256u << 20);
  return cache;
}

bool compression_supported(rocksdb::CompressionType t) {
  for (auto c : rocksdb::GetSupportedCompressions())
    if (c == t) return true;
  return false;
}

rocksdb::ColumnFamilyOptions cf_options(int i) {
  rocksdb::ColumnFamilyOptions o;
  rocksdb::BlockBasedTableOptions t;
  t.block_cache = shared_cache();
  bool big = i == CF_NODES || i == CF_EDGES || i == CF_IDX;
  if (big) t.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10));
  if (i == CF_EDGES) {
    // type + start + end: the rel ids of a pair are one prefix seek, which the table and memtable
    // prefix blooms answer without a search when the pair has no edge yet
    o.prefix_extractor.reset(rocksdb::NewFixedPrefixTransform(9));
    o.memtable_prefix_bloom_size_ratio = 0.05;
    t.whole_key_filtering = true;
  }
  o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
  // meta takes a merge of the write sequence with every data write (and of the node id counter with
  // every node add): with a small buffer its frequent flushes held up single writes.
  o.write_buffer_size = big || i == CF_NODE_IDS || i == CF_META ? (64u << 20) : (4u << 20);
  if (compression_supported(rocksdb::kLZ4Compression)) o.compression = rocksdb::kLZ4Compression;
  if (compression_supported(rocksdb::kZSTD)) o.bottommost_compression = rocksdb::kZSTD;
  if (i == CF_META) o.merge_operator = std::make_shared<max_u64_operator>();
  return o;
}

rocksdb::DBOptions db_options(bool create) {
  rocksdb::Options base;
  base.IncreaseParallelism(static_cast<int>(std::max(2u, std::thread::hardware_concurrency() / 2)));
  base.create_if_missing = create;
  base.create_missing_column_families = true;
  base.max_open_files = -1;
  // Table files are opened one after another: with more opening threads, every open started and
  // joined that many threads for each of the ten column families, which cost far more (about
  // 0.2-0.4 s per open on a busy machine) than opening a store's few files per family in parallel
  // saves.
  base.max_file_opening_threads = 1;
  base.info_log = rocks_logger();
  base.max_manifest_file_size = 64u << 20;
  return rocksdb::DBOptions(base);
}

std::string le64(uint64_t v) {
  std::string s;
  put_le<uint64_t>(s, v);
  return s;
}

}  // namespace

rocksdb::DBOptions store_db_options(bool create) { return db_options(create); }

std::vector<rocksdb::ColumnFamilyDescriptor> store_column_families() {
  std::vector<rocksdb::ColumnFamilyDescriptor> cfds;
  for (int i = 0; i < CF_COUNT; ++i) cfds.emplace_back(CF_NAMES[i], cf_options(i));
  return cfds;
}

S rocks_status(const rocksdb::Status& s) {
  if (s.ok()) return S_OK;
  if (s.IsNotFound()) return S_NOT_FOUND;
  if (s.IsCorruption()) return S_MAIN_FILES_ARE_DAMAGED;
  return S_STORAGE_ERROR;
}

std::string ingest_key(const char* prefix, uint64_t value) {
  std::string k(prefix);
  put_be64(k, value);
  return k;
}

namespace {

// The value of the last key "<prefix><BE64 value>" of meta, 0 when there is none.
S last_ingest_value(rocksdb::DB* db, rocksdb::ColumnFamilyHandle* meta, const char* prefix, uint64_t& out) {
  out = 0;
  const std::string lo(prefix);
  const std::string hi = prefix_successor(lo);
  std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(rocksdb::ReadOptions(), meta));
  it->SeekForPrev(hi);
  if (it->Valid() && it->key() == rocksdb::Slice(hi)) it->Prev();
  if (it->Valid() && it->key().starts_with(lo) && it->key().size() == lo.size() + 8)
    out = get_be64(it->key().data() + lo.size());
  return rocks_status(it->status());
}

}  // namespace

std::string be32_key(uint32_t id) {
  std::string k;
  assign_be32_key(k, id);
  return k;
}

std::string node_key(uint8_t type, uint32_t id) {
  std::string k;
  assign_node_key(k, type, id);
  return k;
}

std::string edge_suffix(uint32_t s, uint32_t e, uint16_t rel) {
  std::string k;
  k.reserve(10);
  put_be32(k, s);
  put_be32(k, e);
  put_be16(k, rel);
  return k;
}

std::string edge_key(uint8_t type, uint32_t s, uint32_t e, uint16_t rel) {
  std::string k;
  assign_edge_key(k, type, s, e, rel);
  return k;
}

// ---- stripe locks ----

uint32_t stripe_locks::of(std::string_view key) {
  // FNV-1a: stable, cheap, and spreads short binary keys well.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return static_cast<uint32_t>((h ^ (h >> 29)) & (COUNT - 1));
}

stripe_locks::stripe_locks() : mu_(new padded[COUNT]) {}

stripe_locks::guard stripe_locks::lock(std::vector<uint32_t> stripes) {
  std::sort(stripes.begin(), stripes.end());
  stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
  for (uint32_t s : stripes) mu_[s].m.lock();
  guard g;
  g.owner_ = this;
  g.held_ = std::move(stripes);
  return g;
}

stripe_locks::guard& stripe_locks::guard::operator=(guard&& o) noexcept {
  if (this != &o) {
    release();
    owner_ = o.owner_;
    held_ = std::move(o.held_);
    o.owner_ = nullptr;
  }
  return *this;
}

void stripe_locks::guard::release() {
  if (!owner_) return;
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) owner_->mu_[*it].m.unlock();
  held_.clear();
  owner_ = nullptr;
}

bool stripe_locks::guard::holds(uint32_t stripe) const {
  return std::binary_search(held_.begin(), held_.end(), stripe);
}

// ---- open and close ----

engine::engine(fs::path dir, bool read_only)
    : dir_(std::move(dir)), read_only_(read_only), dict_cache_(new dict_shard[DICT_SHARDS]) {
  set_schema(std::make_shared<schema_snapshot>());
}

engine::~engine() {
  if (!db_) return;
  if (inherited_from() != 0) {
    // A forked child's copy of its parent's database: closing it would wait for the parent's threads
    // and write the parent's files. The child's memory of it is simply not given back.
    db_ = nullptr;
    return;
  }
  if (!shut_ && !read_only_ && write_fault() == S_OK) {
    rocksdb::FlushOptions fo;
    std::vector<rocksdb::ColumnFamilyHandle*> all(cf_ + 1, cf_ + CF_COUNT);
    db_->Flush(fo, all);
  }
  for (auto*& h : cf_) {
    if (h) db_->DestroyColumnFamilyHandle(h);
    h = nullptr;
  }
  db_->Close();
  delete db_;
  db_ = nullptr;
}

S engine::open(const fs::path& dir, bool create, bool read_only, std::shared_ptr<engine>& out, std::string* why,
                  std::shared_ptr<hold> held) {
  if (inherited_from() != 0) {
    if (why) *why = "this process is a forked child; the stores belong to its parent";
    return S_DATABASE_INACCESSIBLE;
  }
  watch_forks();  // from now on the process has the database's threads, which a forked child lacks
  std::shared_ptr<engine> e(new engine(dir, read_only));
  e->held_ = std::move(held);
  std::vector<rocksdb::ColumnFamilyDescriptor> cfds = store_column_families();
  std::vector<rocksdb::ColumnFamilyHandle*> handles;
  rocksdb::Status st;
  rocksdb::DBOptions dbo = db_options(create && !read_only);
  if (read_only)
    st = rocksdb::DB::OpenForReadOnly(dbo, dir.string(), cfds, &handles, &e->db_);
  else
    st = rocksdb::DB::Open(dbo, dir.string(), cfds, &handles, &e->db_);
  if (!st.ok()) {
    VORN_LOG(2, 2, kEngineCoreLog) << "cannot open store " << dir.string() << ": " << st.ToString();
    if (why) *why = st.ToString();
    e->db_ = nullptr;
    return st.IsCorruption() ? S_MAIN_FILES_ARE_DAMAGED : S_DATABASE_INACCESSIBLE;
  }
  for (size_t i = 0; i < handles.size() && i < CF_COUNT; ++i) e->cf_[i] = handles[i];
  S s = e->load();
  if (s != S_OK) {
    if (why)
      *why = s == S_MAIN_FILES_ARE_DAMAGED ? std::string("its contents are not a store of this format")
                                           : std::string(status_message(s));
    return s;
  }
  out = std::move(e);
  return S_OK;
}

schema_ref engine::schema() const {
  // One cached snapshot per thread. It is replaced only while no schema_ref of this thread borrows
  // it (a change published during a call leaves the call's own snapshot in place).
  struct cache {
    std::shared_ptr<const schema_snapshot> snap;
    int pins = 0;
  };
  thread_local cache c;
  const schema_snapshot* cur = schema_raw_.load(std::memory_order_acquire);
  if (cur != nullptr && cur == c.snap.get()) return schema_ref(cur, &c.pins);
  std::shared_ptr<const schema_snapshot> s = schema_.load(std::memory_order_acquire);
  if (c.pins != 0) return schema_ref(std::move(s));
  c.snap = std::move(s);
  return schema_ref(c.snap.get(), &c.pins);
}

S engine::load() {
  std::string v;
  auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_META], "format", &v);
  if (st.IsNotFound()) {
    if (!read_only_) {
      rocksdb::WriteBatch b;
      b.Put(cf_[CF_META], "format", le64(STORE_FORMAT));
      if (S s = write(b, true)) return s;
    }
  } else if (!st.ok()) {
    return rocks_status(st);
  } else if (v.size() != 8 || get_le<uint64_t>(v.data()) != STORE_FORMAT) {
    VORN_LOG(2, 2, kEngineCoreLog) << "store " << dir_.string() << " has an unknown format";
    return S_MAIN_FILES_ARE_DAMAGED;
  }
  if (S s = load_schema()) return s;
  if (!read_only_) {
    // Rows staged by bulk imports of an earlier run that never committed.
    rocksdb::WriteBatch b;
    b.DeleteRange(cf_[CF_STAGING], rocksdb::Slice(), rocksdb::Slice(std::string(9, '\xff')));
    if (S s = write(b, false)) return s;
  }

  uint64_t next = 0;
  st = db_->Get(rocksdb::ReadOptions(), cf_[CF_META], "next_node_id", &v);
  if (st.ok() && v.size() == 8) next = get_le<uint64_t>(v.data());
  {
    std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions(), cf_[CF_NODE_IDS]));
    it->SeekToLast();
    if (it->Valid() && it->key().size() == 4) next = std::max<uint64_t>(next, get_be32(it->key().data()) + 1ull);
  }
  uint64_t seq = 0;
  st = db_->Get(rocksdb::ReadOptions(), cf_[CF_META], COUNTERS_KEY, &v);
  if (st.ok() && v.size() == 16) {
    next = std::max(next, get_le<uint64_t>(v.data()));
    seq = get_le<uint64_t>(v.data() + 8);
  } else if (!st.ok() && !st.IsNotFound()) {
    return rocks_status(st);
  }
  uint64_t ingested = 0;
  if (S s = last_ingest_value(db_, cf_[CF_META], INGEST_ID_PREFIX, ingested)) return s;
  next_node_id_ = std::max(next, ingested);
  if (S s = last_ingest_value(db_, cf_[CF_META], INGEST_SEQ_PREFIX, ingested)) return s;
  seq = std::max(seq, ingested);
  write_seq_ = seq;
  write_seq_next_ = seq;
  load_widths();
  if (!read_only_) {
    if (S s = roll_forward_markers()) return s;
    remove_unfinished_checkpoints();
    // A reclaim that the last close (or a crash) stopped goes on.
    reclaim_replaced_rows(CF_NODES, false);
    reclaim_replaced_rows(CF_EDGES, false);
  }
  return reconcile_images();
}

// A column write puts its rows in new files, which go in above the files holding the rows they
// replace (an ingested file takes the lowest level where it overlaps nothing). The level-size
// triggers of the database never merge the two: the lower levels' targets are far beyond a graph's
// size, so every write of a column would add a copy of its rows to the disk for good. Here, once the
// levels above the family's last level hold a quarter of what it holds (and at least RECLAIM_FLOOR
// bytes: a few small writes are not worth a merge), they are compacted into it, which keeps the
// newest version of each row and drops the others: the family's files stay within about 1.25 times
// the rows it holds (plus the copy of the write in flight), whatever the number of writes.
//
// After a column write the merge is handed to the database's background compactions (the write is
// answered without waiting for it); before the next column write, one that has not finished is
// waited for. Merging costs about as much as writing the rows again (a whole-column write of ten
// million edge rows took 10.8 s more with the merge in the write, on a loaded machine), so a caller
// that writes a column, then trains, finds it done. Compactions are crash-safe as the database's
// own: files one has not finished are dropped at the next open, which starts the reclaim again.
void engine::reclaim_replaced_rows(cf_id cf, bool wait) {
  constexpr uint64_t RECLAIM_FLOOR = uint64_t{1} << 20;
  if (read_only_ || write_fault() != S_OK) return;
  rocksdb::ColumnFamilyMetaData meta;
  db_->GetColumnFamilyMetaData(cf_[cf], &meta);
  uint64_t last = 0, above = 0;
  for (auto level = meta.levels.rbegin(); level != meta.levels.rend(); ++level) {
    if (last == 0) last = level->size;
    else above += level->size;
  }
  if (above < RECLAIM_FLOOR || above * 4 < last) return;
  rocksdb::Status st;
  if (wait) {
    rocksdb::CompactRangeOptions o;
    o.max_subcompactions = static_cast<uint32_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    st = db_->CompactRange(o, cf_[cf], nullptr, nullptr);
  } else {
    st = rocksdb::experimental::SuggestCompactRange(db_, cf_[cf], nullptr, nullptr);
  }
  // A compaction the database refused leaves the old rows' files for a later reclaim; a failed file
  // write marks the store as write_status does. The column writes stand either way.
  if (!st.ok()) {
    VORN_LOG(1, 2, kEngineCoreLog) << "store " << dir_.string() << ": giving back replaced rows: " << st.ToString();
    (void)write_status(st, "compacting the rows column writes replaced");
  }
}

S engine::load_schema() {
  auto snap = std::make_shared<schema_snapshot>();
  uint32_t max_uid = 0, max_iuid = 0;
  bool have_counters = false;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions(), cf_[CF_SCHEMA]));
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    std::string_view k(it->key().data(), it->key().size());
    std::string_view v(it->value().data(), it->value().size());
    if (k == "uid") {
      have_counters = decode_uid_counters(v, snap->next_prop_uid, snap->next_index_uid);
      if (!have_counters) return S_MAIN_FILES_ARE_DAMAGED;
      continue;
    }
    auto t = std::make_shared<type_info>();
    if (!decode_type(k, v, *t)) {
      VORN_LOG(2, 2, kEngineCoreLog) << "store " << dir_.string() << ": damaged schema entry";
      return S_MAIN_FILES_ARE_DAMAGED;
    }
    for (const auto& p : t->props) max_uid = std::max(max_uid, p.uid);
    for (const auto& ix : t->indexes) max_iuid = std::max<uint32_t>(max_iuid, ix.uid);
    snap->by_name[t->kind][t->name] = t->id;
    snap->types[t->kind][t->id] = std::move(t);
  }
  if (!it->status().ok()) return rocks_status(it->status());
  snap->next_prop_uid = std::max(snap->next_prop_uid, max_uid + 1);
  snap->next_index_uid = std::max(snap->next_index_uid, max_iuid + 1);
  set_schema(std::move(snap));
  return S_OK;
}

void engine::load_widths() {
  std::string v;
  uint32_t nw = 8, ew = 8;
  if (db_->Get(rocksdb::ReadOptions(), cf_[CF_KV], CONFIG_KEY, &v).ok() && v.size() >= 8) {
    uint16_t n = get_le<uint16_t>(v.data() + 4), e = get_le<uint16_t>(v.data() + 6);
    nw = n == 0xFFFF ? 8 : n;
    ew = e == 0xFFFF ? 8 : e;
  }
  node_width_ = nw;
  edge_width_ = ew;
}

S engine::reconcile_images() {
  fs::path snapdir = dir_ / "snapshot";
  std::error_code ec;
  std::vector<uint64_t> versions;
  if (fs::is_directory(snapdir, ec)) {
    for (const auto& de : fs::directory_iterator(snapdir, ec)) {
      std::string name = de.path().filename().string();
      uint64_t ver = 0;
      if (image::parse_image_name(name, ver)) {
        versions.push_back(ver);
      } else if (!read_only_ && name.rfind(image::TEMP_PREFIX, 0) == 0) {
        // An image write that never reached its rename: the old image is still the current one.
        std::error_code rec;
        fs::remove(de.path(), rec);
        VORN_LOG(1, 2, kEngineCoreLog) << "removed unfinished memory image " << de.path().string();
      }
    }
  }
  std::string v;
  int64_t logv = -1;
  auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_META], "log_version", &v);
  if (st.ok() && v.size() == 8) logv = static_cast<int64_t>(get_le<uint64_t>(v.data()));
  bool have = logv >= 0 && std::find(versions.begin(), versions.end(), static_cast<uint64_t>(logv)) != versions.end();
  if (!have && !versions.empty()) {
    // The recorded image is missing (a copied or renamed-in directory): the newest image present
    // becomes the current one.
    uint64_t top = *std::max_element(versions.begin(), versions.end());
    if (logv >= 0)
      VORN_LOG(1, 2, kEngineCoreLog) << "memory image " << logv << " missing in " << dir_.string() << ", using " << top;
    logv = static_cast<int64_t>(top);
    if (!read_only_) {
      rocksdb::WriteBatch b;
      b.Put(cf_[CF_META], "log_version", le64(top));
      if (S s = write(b, true)) return s;
    }
  } else if (!have) {
    logv = -1;
  }
  log_version_ = logv;
  return S_OK;
}

void engine::shutdown() {
  if (shut_ || !db_ || inherited_from() != 0) return;
  shut_ = true;
  // A store that failed a write keeps what it acknowledged in its log: the next opening replays it.
  if (!read_only_ && write_fault() == S_OK) {
    rocksdb::FlushOptions fo;
    std::vector<rocksdb::ColumnFamilyHandle*> all(cf_ + 1, cf_ + CF_COUNT);
    auto st = db_->Flush(fo, all);
    if (!st.ok()) VORN_LOG(2, 2, kEngineCoreLog) << "flush at close failed: " << st.ToString();
  }
}

S engine::note_fault(const std::string& what) {
  int none = S_OK;
  if (fault_.compare_exchange_strong(none, S_STORAGE_ERROR, std::memory_order_acq_rel))
    VORN_LOG(2, 2, kEngineCoreLog) << "store " << dir_.string() << " failed a write (" << what
                                   << "); it takes no more writes, reads go on. Mend the cause (free space), then "
                                      "close the graph and load it again.";
  return S_STORAGE_ERROR;
}

S engine::write_status(const rocksdb::Status& st, const std::string& what) {
  if (st.ok()) return S_OK;
  if (st.IsIOError() || st.IsCorruption()) return note_fault(what + ": " + st.ToString());
  return rocks_status(st);
}

S engine::write(rocksdb::WriteBatch& b, bool sync) {
  if (S f = write_fault()) return f;
  rocksdb::WriteOptions wo;
  wo.sync = sync;
  auto st = db_->Write(wo, &b);
  if (!st.ok()) {
    VORN_LOG(2, 2, kEngineCoreLog) << "write failed in " << dir_.string() << ": " << st.ToString();
    return write_status(st, "a write batch");
  }
  (void)fault::fire(fault::after_commit);  // a kill point only: the batch is in the store
  return S_OK;
}

S engine::write_data(rocksdb::WriteBatch& b, bool sync, uint64_t next_id) {
  const uint64_t seq = next_write_seq();
  std::string counters;
  put_le<uint64_t>(counters, next_id);
  put_le<uint64_t>(counters, seq);
  b.Merge(cf_[CF_META], COUNTERS_KEY, counters);
  if (S s = write(b, sync)) return s;
  write_seq_done(seq);
  return S_OK;
}

void engine::write_seq_done(uint64_t seq) {
  uint64_t cur = write_seq_.load();
  while (cur < seq && !write_seq_.compare_exchange_weak(cur, seq)) {
  }
}

namespace {

struct batch_entry {
  uint32_t cf;
  char op;  // 'p' put, 'd' delete, 'm' merge
  std::string_view key, value;
};

// Lists the puts, deletes and merges of a batch; other entries are not listed (the caller compares
// the count).
class batch_lister final : public rocksdb::WriteBatch::Handler {
 public:
  std::vector<batch_entry> entries;
  rocksdb::Status PutCF(uint32_t cf, const rocksdb::Slice& k, const rocksdb::Slice& v) override {
    entries.push_back({cf, 'p', k.ToStringView(), v.ToStringView()});
    return rocksdb::Status::OK();
  }
  rocksdb::Status DeleteCF(uint32_t cf, const rocksdb::Slice& k) override {
    entries.push_back({cf, 'd', k.ToStringView(), {}});
    return rocksdb::Status::OK();
  }
  rocksdb::Status MergeCF(uint32_t cf, const rocksdb::Slice& k, const rocksdb::Slice& v) override {
    entries.push_back({cf, 'm', k.ToStringView(), v.ToStringView()});
    return rocksdb::Status::OK();
  }
};

}  // namespace

void engine::sort_batch(rocksdb::WriteBatch& b) const {
  if (b.Count() < 64) return;
  batch_lister l;
  l.entries.reserve(b.Count());
  if (!b.Iterate(&l).ok() || l.entries.size() != b.Count()) return;
  std::stable_sort(l.entries.begin(), l.entries.end(), [](const batch_entry& x, const batch_entry& y) {
    return x.cf != y.cf ? x.cf < y.cf : x.key < y.key;
  });
  rocksdb::ColumnFamilyHandle* by_id[CF_COUNT] = {};
  for (auto* h : cf_) {
    if (!h || h->GetID() >= CF_COUNT) return;
    by_id[h->GetID()] = h;
  }
  rocksdb::WriteBatch sorted(b.GetDataSize());
  for (const auto& en : l.entries) {
    rocksdb::ColumnFamilyHandle* h = en.cf < CF_COUNT ? by_id[en.cf] : nullptr;
    if (!h) return;
    rocksdb::Status st = en.op == 'p'   ? sorted.Put(h, en.key, en.value)
                         : en.op == 'd' ? sorted.Delete(h, en.key)
                                        : sorted.Merge(h, en.key, en.value);
    if (!st.ok()) return;
  }
  b = std::move(sorted);
}

S engine::finish_create() {
  if (S f = write_fault()) return f;
  if (S s = write_status(db_->FlushWAL(true), "syncing the log")) return s;
  rocksdb::WriteBatch b;
  b.Put(cf_[CF_META], "created", le64(1));
  return write(b, true);
}

// ---- records ----

S engine::put_record(const std::string& key, size_t n, const void* data) {
  if (n > 0 && !data) return S_INVALID_PARAMETER;
  rocksdb::WriteBatch b;
  b.Put(cf_[CF_KV], key, rocksdb::Slice(static_cast<const char*>(data), n));
  bool widths = false;
  if (key == CONFIG_KEY && n >= 8) {
    auto width = [](uint16_t w) -> uint32_t { return w == 0xFFFF ? 8 : w; };
    const auto* p = static_cast<const char*>(data);
    widths =
        width(get_le<uint16_t>(p + 4)) != node_width_.load() || width(get_le<uint16_t>(p + 6)) != edge_width_.load();
  }
  if (S s = widths ? write_data(b, true) : write(b, true)) return s;
  if (key == CONFIG_KEY) load_widths();
  return S_OK;
}

S engine::get_record(const std::string& key, size_t cap, void* buf, size_t* len) {
  rocksdb::PinnableSlice v;
  auto st = db_->Get(rocksdb::ReadOptions(), cf_[CF_KV], key, &v);
  if (!st.ok()) return rocks_status(st);
  size_t n = std::min(cap, v.size());
  if (n > 0) {
    if (!buf) return S_INVALID_PARAMETER;
    std::memcpy(buf, v.data(), n);
  }
  if (len) *len = v.size();
  return S_OK;
}

// ---- memory images ----

S engine::get_log_version(uint64_t& v) {
  int64_t lv = log_version_.load();
  if (lv < 0) return S_NOT_FOUND;
  v = static_cast<uint64_t>(lv);
  return S_OK;
}

S engine::write_memory_image(const std::function<void(snapshot_writer&)>& cb, uint64_t version, int flag) {
  if (!cb) return S_INVALID_PARAMETER;
  std::lock_guard lk(image_mu_);
  // No data write runs while the image is written, so the sequence in its header is exactly what
  // the tables it is written from hold.
  std::unique_lock gate(write_gate_);
  if (S f = write_fault()) return f;
  const uint64_t seq = write_seq_.load();
  // Everything the image can refer to (rows, dictionary codes) is made durable first.
  if (S s = write_status(db_->FlushWAL(true), "syncing the log before a memory image")) return s;
  fs::path snapdir = dir_ / "snapshot";
  auto nw = static_cast<uint16_t>(std::min<uint32_t>(node_width_.load(), 0xFFFF));
  auto ew = static_cast<uint16_t>(std::min<uint32_t>(edge_width_.load(), 0xFFFF));
  bool io_failed = false;
  S s = S_OK;
  try {
    s = image::write_image_file(snapdir, version, nw, ew, seq, cb, &io_failed);
  } catch (...) {
    if (io_failed) (void)note_fault("memory image " + std::to_string(version));
    throw;
  }
  if (io_failed) (void)note_fault("memory image " + std::to_string(version));
  if (s != S_OK) return s;
  int64_t before = log_version_.load();
  if (flag == 1) {
    rocksdb::WriteBatch b;
    b.Put(cf_[CF_META], "log_version", le64(version));
    if (S ws = write(b, true)) return ws;
    log_version_ = static_cast<int64_t>(version);
  }
  // Keep the new image, the current one and the one it replaced; remove older images.
  std::set<uint64_t> keep{version};
  if (before >= 0) keep.insert(static_cast<uint64_t>(before));
  if (log_version_.load() >= 0) keep.insert(static_cast<uint64_t>(log_version_.load()));
  std::error_code ec;
  for (const auto& de : fs::directory_iterator(snapdir, ec)) {
    std::string name = de.path().filename().string();
    uint64_t ver = 0;
    bool stale = (image::parse_image_name(name, ver) && !keep.count(ver)) ||
                 name.rfind(image::TEMP_PREFIX, 0) == 0;
    if (stale) {
      std::error_code rec;
      fs::remove(de.path(), rec);
    }
  }
  return S_OK;
}

S engine::open_memory_image_reader(std::unique_ptr<snapshot_reader>& out, uint64_t version) {
  return image::open_image_reader(image::image_path(dir_ / "snapshot", version), version, false, out);
}

S engine::find_memory_image(uint64_t version, std::string& path) {
  fs::path p = image::image_path(dir_ / "snapshot", version);
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return S_NOT_FOUND;
  path = p.string();
  return S_OK;
}

}  // namespace vorn::graph::storage::detail
