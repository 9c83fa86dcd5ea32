// Bulk import plumbing: the staging area, the dictionary pass over a whole import, and SST files
// ingested in one atomic step.
#include <rocksdb/sst_file_writer.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_map>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_invoke.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/bulk.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/src/storage/file_ops.h"
#include "bedrock/src/storage/table_writer.h"
#include "bedrock/vorn_exception.h"

namespace vorn::graph::storage::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* kBulkIngestLog = "bedrock/storage/bulk";
constexpr size_t DEFAULT_BUDGET = size_t{2} << 30;
constexpr size_t FILE_BYTES = size_t{64} << 20;  // target size of one ingested file
// A run is cut for the workers down to this many entries per file. Ingestion syncs the files one
// after another (about 3-4 ms each on this VM's disk), so small files cost more there than their
// writing in parallel saves.
constexpr size_t MIN_FILE_ENTRIES = size_t{1} << 18;
// The files of one batch of runs, per worker. A worker that ends its last file waits for the others
// to end theirs (the records written alongside are done by then), so the wait is up to one file:
// with two files per worker each worker's last file was a quarter of the phase on 2 workers.
constexpr size_t FILES_PER_WORKER = 4;
std::atomic<size_t> g_budget{DEFAULT_BUDGET};

// Removes a directory on every path out of a scope.
struct dir_guard {
  fs::path p;
  ~dir_guard() {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

// The family's options as a file writer of the import takes them.
rocksdb::Options file_options(engine& e, cf_id cf) {
  rocksdb::Options o = e.db()->GetOptions(e.cf(cf));
  // Imported files take the family's fast compression (its bottommost one, which a file writer
  // would take, costs several times more per block); compactions later rewrite them as usual.
  o.bottommost_compression = o.compression;
  return o;
}

// Entries [begin, end) of a run into one file: by the store's own writer when the run's family has
// a layout it writes (the runs made on demand), else by the database's file writer.
S write_sst(engine& e, const cf_run& run, size_t begin, size_t end, const fs::path& path, const table_layout* layout,
            table_writer* own) {
  if (layout && own && run.at) {
    try {
      own->open(*layout, path, end - begin);
      std::string kb, vb;
      for (size_t i = begin; i < end; ++i) {
        const auto [k, v] = run.at(i, kb, vb);
        own->put(k, v);
      }
      own->finish();
      return S_OK;
    } catch (const vorn_exception& ex) {
      own->abandon();
      VORN_LOG(2, 2, kBulkIngestLog) << "writing " << path.string() << " failed: " << ex.what();
      if (ex.status() == S_STORAGE_ERROR) return e.note_fault(std::string("writing an import's table file: ") + ex.what());
      return S_STORAGE_ERROR;
    }
  }
  // The files are read soon after (the import's own checks, the first queries): keep their pages.
  rocksdb::SstFileWriter w(rocksdb::EnvOptions(), file_options(e, run.cf), e.cf(run.cf),
                           /*invalidate_page_cache=*/false);
  auto st = w.Open(path.string());
  std::string kb, vb;
  for (size_t i = begin; st.ok() && i < end; ++i) {
    if (run.at) {
      const auto [k, v] = run.at(i, kb, vb);
      st = w.Put(rocksdb::Slice(k.data(), k.size()), rocksdb::Slice(v.data(), v.size()));
    } else if (i < run.deletes.size() && run.deletes[i]) {
      st = w.Delete(run.kv[i].first);
    } else {
      st = w.Put(run.kv[i].first, run.kv[i].second);
    }
  }
  if (st.ok()) st = w.Finish();
  if (!st.ok()) {
    VORN_LOG(2, 2, kBulkIngestLog) << "writing " << path.string() << " failed: " << st.ToString();
    (void)e.write_status(st, "writing an import's table file");
    return S_STORAGE_ERROR;
  }
  return S_OK;
}

}  // namespace

// ---- staging area ----

uint64_t next_helper_id() {
  static const uint64_t salt = std::random_device{}() & 0xFFFFF;
  static std::atomic<uint64_t> seq{1};
  return (salt << 40) | (seq.fetch_add(1) & 0xFFFFFFFFFFull);
}

void staging_area::set_memory_budget(size_t bytes) { g_budget.store(bytes ? bytes : DEFAULT_BUDGET); }

staging_area::staging_area(std::shared_ptr<engine> e, uint64_t helper_id)
    : eng_(std::move(e)), id_(helper_id), shards_(new shard[SHARDS]) {}

staging_area::~staging_area() { clear(); }

const char* row_arena::put(std::string_view row) {
  const size_t need = 4 + row.size();
  if (chunks_.empty() || need > room_ - used_) {
    const size_t room = std::max(chunks_.empty() ? FIRST_CHUNK : CHUNK, need);
    chunks_.reserve(chunks_.size() + 1);  // nothing below fails once the chunk is had
    charge_memory(room);
    char* p;
    try {
      p = static_cast<char*>(huge_page_alloc(room));
    } catch (...) {
      release_memory(room);
      throw;
    }
    room_ = room;
    chunks_.emplace_back(p, chunk_free{room_});
    used_ = 0;
  }
  char* at = chunks_.back().get() + used_;
  const uint32_t n = static_cast<uint32_t>(row.size());
  std::memcpy(at, &n, 4);
  std::memcpy(at + 4, row.data(), row.size());
  used_ += need;
  return at;
}

void staging_area::expect_rows(uint64_t n) {
  direct_ = row_list();
  direct_.resize(static_cast<size_t>(n));  // not written here: only places of added seqs are read
  direct_set_.assign(static_cast<size_t>(n), 0);
}

uint64_t staging_area::size() const {
  uint64_t n = count_.load();
  for (uint8_t b : direct_set_) n += b;
  return n;
}

std::string staging_area::key(uint64_t seq) const {
  std::string k;
  k.reserve(16);
  put_be64(k, id_);
  put_be64(k, seq);
  return k;
}

S staging_area::add(uint64_t seq, std::string_view bytes) {
  if (seq < direct_.size()) {  // each seq is added once: no other thread writes this place
    if (bytes.size() > UINT32_MAX) return S_OUT_OF_SIZE;
    direct_[seq] = row_view::of(row_arena::row_at(arenas_.local().put(bytes)));
    direct_set_[seq] = 1;
    return S_OK;
  }
  shard& sh = shards_[(seq * 0x9E3779B97F4A7C15ull) >> 58];
  std::lock_guard lock(sh.m);
  const size_t rec = bytes.size() + sizeof(std::pair<uint64_t, std::string>);
  charge_memory(rec);
  try {
    sh.recs.emplace_back(seq, std::string(bytes));
  } catch (...) {
    release_memory(rec);
    throw;
  }
  shard_bytes_.fetch_add(rec, std::memory_order_relaxed);
  sh.bytes += rec;
  count_.fetch_add(1, std::memory_order_relaxed);
  if (sh.bytes > g_budget.load() / SHARDS) return spill_locked(sh);
  return S_OK;
}

// One shard's records, sorted, into the staging column family as one ingested file.
S staging_area::spill_locked(shard& sh) {
  std::sort(sh.recs.begin(), sh.recs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> kv;
  kv.reserve(sh.recs.size());
  for (auto& [seq, bytes] : sh.recs) kv.emplace_back(key(seq), std::move(bytes));
  if (S f = eng_->write_fault()) return f;
  const fs::path dir = eng_->dir() / (".ingest-" + random_hex());
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return eng_->note_fault("creating " + dir.string() + ": " + ec.message());
  dir_guard guard{dir};
  const fs::path file = dir / "staging.sst";
  cf_run run{CF_STAGING, std::move(kv)};
  if (S s = write_sst(*eng_, run, 0, run.kv.size(), file, nullptr, nullptr)) return s;
  rocksdb::IngestExternalFileOptions io;
  io.move_files = true;
  auto st = eng_->db()->IngestExternalFile(eng_->cf(CF_STAGING), {file.string()}, io);
  if (!st.ok()) {
    VORN_LOG(2, 2, kBulkIngestLog) << "staging spill failed: " << st.ToString();
    (void)eng_->write_status(st, "ingesting staged rows");
    return S_STORAGE_ERROR;
  }
  sh.recs.clear();
  sh.recs.shrink_to_fit();
  release_memory(sh.bytes);
  shard_bytes_.fetch_sub(sh.bytes, std::memory_order_relaxed);
  sh.bytes = 0;
  spilled_.store(true);
  return S_OK;
}

S staging_area::take_all(seq_list& seqs, row_list& bytes) {
  seqs.clear();
  bytes.clear();
  size_t n = 0;
  uint64_t lo = UINT64_MAX, hi = 0;
  for (size_t i = 0; i < SHARDS; ++i) {
    n += shards_[i].recs.size();
    for (const auto& r : shards_[i].recs) {
      lo = std::min(lo, r.first);
      hi = std::max(hi, r.first);
    }
  }
  // The shards' records stay (the views show them) until clear().
  auto drop_shards = [&] {
    for (size_t i = 0; i < SHARDS; ++i) {
      taken_.push_back(std::move(shards_[i].recs));
      shards_[i].recs = {};
      shards_[i].bytes = 0;
    }
  };

  // The direct table: every place filled (a file's rows, none refused) hands it over as it is.
  if (!direct_.empty()) {
    const size_t d = direct_.size();
    size_t filled = 0;
    for (uint8_t b : direct_set_) filled += b;
    if (n == 0 && filled == d) {
      seqs.resize(d);  // not zeroed: written below, in parallel
      uint64_t* s = seqs.data();
      tbb::parallel_for(tbb::blocked_range<size_t>(0, d, size_t{1} << 16), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) s[i] = i;
      });
      bytes = std::move(direct_);
      direct_ = row_list();
      direct_set_.clear();
      return S_OK;
    }
    // Otherwise its records join the others (below the shards' seqs, which are all >= d).
    seq_list dseq;
    row_list dbytes;
    dseq.reserve(filled);
    dbytes.reserve(filled);
    for (size_t i = 0; i < d; ++i) {
      if (!direct_set_[i]) continue;
      dseq.push_back(i);
      dbytes.push_back(direct_[i]);
    }
    direct_ = row_list();
    direct_set_.clear();
    S s = take_all(seqs, bytes);
    if (s != S_OK) return s;
    dseq.insert(dseq.end(), seqs.begin(), seqs.end());
    dbytes.insert(dbytes.end(), bytes.begin(), bytes.end());
    seqs = std::move(dseq);
    bytes = std::move(dbytes);
    return S_OK;
  }

  // Callers number their rows densely (the row numbers of a file): each record's place is its
  // rank among the seqs present, found through a table over the seq range, and the records move
  // straight to their places from every shard at once. No sort.
  if (!spilled_.load() && n > 0 && n < UINT32_MAX && hi - lo < 2 * uint64_t{n} + 1024) {
    const size_t range = static_cast<size_t>(hi - lo + 1);
    counted_vector<uint32_t> rank(range, 0);
    tbb::parallel_for(size_t(0), SHARDS, [&](size_t i) {
      for (const auto& r : shards_[i].recs) rank[static_cast<size_t>(r.first - lo)] = 1;
    });
    uint32_t next = 0;
    for (auto& k : rank) {
      const uint32_t present = k;
      k = next;
      next += present;
    }
    seqs.resize(n);
    bytes.resize(n);
    tbb::parallel_for(size_t(0), SHARDS, [&](size_t i) {
      for (auto& r : shards_[i].recs) {
        const uint32_t at = rank[static_cast<size_t>(r.first - lo)];
        seqs[at] = r.first;
        bytes[at] = row_view::of(r.second);
      }
    });
    drop_shards();
    return S_OK;
  }

  // Otherwise: the records in memory sorted, merged with those spilled to the staging family.
  counted_vector<std::pair<uint64_t, std::string_view>> in_memory;
  in_memory.reserve(n);
  for (size_t i = 0; i < SHARDS; ++i)
    for (const auto& r : shards_[i].recs) in_memory.emplace_back(r.first, r.second);
  drop_shards();
  tbb::parallel_sort(in_memory.begin(), in_memory.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

  std::unique_ptr<rocksdb::Iterator> it;
  const std::string lo_key = key(0);
  std::string hi_key;
  put_be64(hi_key, id_ + 1);
  rocksdb::Slice upper(hi_key);
  rocksdb::ReadOptions ro;
  ro.iterate_upper_bound = &upper;
  ro.fill_cache = false;
  if (spilled_.load()) {
    it.reset(eng_->db()->NewIterator(ro, eng_->cf(CF_STAGING)));
    it->Seek(lo_key);
  }
  seqs.reserve(n);
  bytes.reserve(n);
  size_t m = 0;
  while (m < in_memory.size() || (it && it->Valid())) {
    const bool take_store =
        it && it->Valid() && (m == in_memory.size() || get_be64(it->key().data() + 8) < in_memory[m].first);
    if (take_store) {
      if (it->value().size() > UINT32_MAX) return S_MAIN_FILES_ARE_DAMAGED;
      seqs.push_back(get_be64(it->key().data() + 8));
      bytes.push_back(
          row_view::of(row_arena::row_at(read_back_.put(std::string_view(it->value().data(), it->value().size())))));
      it->Next();
    } else {
      seqs.push_back(in_memory[m].first);
      bytes.push_back(row_view::of(in_memory[m].second));
      ++m;
    }
  }
  if (it && !it->status().ok()) return rocks_status(it->status());
  return S_OK;
}

void staging_area::clear() {
  row_list().swap(direct_);
  counted_vector<uint8_t>().swap(direct_set_);
  arenas_.clear();
  taken_.clear();
  read_back_ = row_arena();
  for (size_t i = 0; i < SHARDS; ++i) {
    std::lock_guard lock(shards_[i].m);
    shards_[i].recs.clear();
    shards_[i].recs.shrink_to_fit();
    shards_[i].bytes = 0;
  }
  release_memory(shard_bytes_.exchange(0));  // the shards' records, and those taken_ held
  if (spilled_.exchange(false)) {
    std::string lo, hi;
    put_be64(lo, id_);
    put_be64(hi, id_ + 1);
    rocksdb::WriteBatch b;
    b.DeleteRange(eng_->cf(CF_STAGING), lo, hi);
    // Best effort: spilled rows left behind are never read again, and the next open clears them.
    (void)bulk_access::write(*eng_, b, false);
  }
  count_.store(0);
}

// ---- ingestion ----

S ingest_runs(engine& e, std::vector<cf_run>& runs, const std::function<void()>& alongside,
              const later_runs& later) {
  struct piece {
    size_t run, begin, end;
    fs::path path;
  };
  if (S f = e.write_fault()) return f;
  // The write sequence number goes in with the rows, so the store names it exactly when it holds
  // them.
  const uint64_t seq = bulk_access::next_write_seq(e);
  {
    auto meta = std::find_if(runs.begin(), runs.end(), [](const cf_run& r) { return r.cf == CF_META && !r.at; });
    if (meta == runs.end()) meta = runs.insert(runs.end(), cf_run{CF_META, {}, 0, {}});
    const std::string key = ingest_key(INGEST_SEQ_PREFIX, seq);
    auto at = std::lower_bound(meta->kv.begin(), meta->kv.end(), key,
                               [](const auto& kv, const std::string& k) { return kv.first < k; });
    meta->kv.insert(at, {key, std::string()});
  }
  std::vector<piece> pieces;
  const fs::path dir = e.dir() / (".ingest-" + random_hex());
  // Each run is cut into files of at most about FILE_BYTES (bytes estimated from a sample of its
  // entries). The runs written together share FILES_PER_WORKER files per worker, in proportion to
  // their entries, so that every worker writes and none is left with a long last file while the
  // others wait (other work may run alongside), yet ingestion syncs few files.
  const size_t workers = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  auto plan = [&](size_t from) {
    size_t total = 0;
    for (size_t r = from; r < runs.size(); ++r) total += runs[r].size();
    for (size_t r = from; r < runs.size(); ++r) {
      const size_t n = runs[r].size();
      if (n == 0) continue;
      const size_t step = std::max<size_t>(1, n / 256);
      size_t sampled = 0, sample_bytes = 0;
      std::string kb, vb;
      for (size_t i = 0; i < n; i += step, ++sampled) {
        if (runs[r].at) {
          const auto [k, v] = runs[r].at(i, kb, vb);
          sample_bytes += k.size() + v.size();
        } else {
          sample_bytes += runs[r].kv[i].first.size() + runs[r].kv[i].second.size();
        }
      }
      const double bytes = static_cast<double>(sample_bytes) / static_cast<double>(sampled) * static_cast<double>(n);
      const size_t by_bytes = static_cast<size_t>(bytes / FILE_BYTES) + 1;
      const size_t share = (FILES_PER_WORKER * workers * n + total / 2) / total;
      const size_t by_workers = std::min(share, n / MIN_FILE_ENTRIES);
      const size_t files = std::max<size_t>({1, by_bytes, by_workers});
      const size_t per = (n + files - 1) / files;
      for (size_t b = 0; b < n; b += per) {
        pieces.push_back({r, b, std::min(n, b + per),
                          dir / (std::to_string(r) + "-" + std::to_string(pieces.size()) + ".sst")});
      }
    }
  };
  plan(0);
  if (pieces.empty() && !later) {
    if (alongside) alongside();
    return S_OK;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return e.note_fault("creating " + dir.string() + ": " + ec.message());
  dir_guard guard{dir};

  std::vector<S> status(pieces.size(), S_OK);
  // The store's own writer, one per worker (its buffers go from file to file), for the families
  // whose files it writes.
  tbb::enumerable_thread_specific<table_writer> writers;
  std::shared_ptr<const table_layout> layouts[CF_COUNT];
  bool layout_known[CF_COUNT] = {};
  auto write = [&](size_t from) {
    for (size_t i = from; i < pieces.size(); ++i) {
      const cf_id cf = runs[pieces[i].run].cf;
      if (runs[pieces[i].run].at && !layout_known[cf]) {
        layouts[cf] = table_layout::of(file_options(e, cf), e.cf(cf)->GetID(), e.cf(cf)->GetName());
        layout_known[cf] = true;
      }
    }
    tbb::parallel_for(from, pieces.size(), [&](size_t i) {
      const piece& p = pieces[i];
      status[i] = write_sst(e, runs[p.run], p.begin, p.end, p.path, layouts[runs[p.run].cf].get(), &writers.local());
    });
  };
  // The later runs are kept apart until the files of `runs` are written (those read `runs`).
  std::vector<cf_run> more;
  S later_status = S_OK;
  auto side = [&] {
    if (alongside) alongside();
    if (later) later_status = later(more);
    if (later && later_status == S_OK && fault::fire(fault::import_later_fails)) later_status = S_STORAGE_ERROR;
  };
  if (alongside || later) {
    tbb::parallel_invoke([&] { write(0); }, side);
  } else {
    write(0);
  }
  if (later_status != S_OK) return later_status;
  if (!more.empty()) {
    const size_t first_run = runs.size(), first_piece = pieces.size();
    for (auto& r : more) runs.push_back(std::move(r));
    plan(first_run);
    status.resize(pieces.size(), S_OK);
    write(first_piece);
  }
  for (S s : status)
    if (s != S_OK) return s;

  if (fault::fire(fault::import_before_ingest)) return S_STORAGE_ERROR;
  // One argument per column family (runs of one family hold keys that do not overlap).
  std::vector<rocksdb::IngestExternalFileArg> args;
  for (size_t r = 0; r < runs.size(); ++r) {
    rocksdb::ColumnFamilyHandle* cf = e.cf(runs[r].cf);
    auto a = std::find_if(args.begin(), args.end(), [&](const auto& x) { return x.column_family == cf; });
    if (a == args.end()) {
      a = args.insert(args.end(), rocksdb::IngestExternalFileArg{});
      a->column_family = cf;
      a->options.move_files = true;
    }
    for (const auto& p : pieces)
      if (p.run == r) a->external_files.push_back(p.path.string());
  }
  args.erase(std::remove_if(args.begin(), args.end(), [](const auto& x) { return x.external_files.empty(); }),
             args.end());
  auto st = e.db()->IngestExternalFiles(args);
  if (!st.ok()) {
    VORN_LOG(2, 2, kBulkIngestLog) << "ingesting an import into " << e.dir().string() << " failed: " << st.ToString();
    (void)e.write_status(st, "ingesting an import");
    return S_STORAGE_ERROR;
  }
  bulk_access::write_seq_done(e, seq);
  (void)fault::fire(fault::after_commit);  // a kill point only: the import is in the store
  return S_OK;
}

// ---- dictionary ----

S collect_import_codes(engine& e, const type_info& t, uint32_t width, size_t rows,
                       const std::function<std::string_view(size_t)>& blob_of, import_codes& out) {
  // The coded properties (in slot order, as write_slot takes their codes) and what a row without a
  // value of one reads: its default.
  struct coded {
    uint32_t uid;
    int32_t type;
    std::string_view def;
  };
  std::vector<coded> props;
  {
    row_vals none;
    none.reset(t.props.size());
    std::vector<bulk_access::code_request> probe;
    bulk_access::collect_codes(e, t, none, width, probe);
    for (const auto& q : probe)
      props.push_back({q.uid, q.text ? Text : String, q.s ? std::string_view(*q.s) : std::string_view()});
  }
  const size_t k = props.size();
  out.per_row = k;
  out.reqs.resize(rows * k);  // every entry is written below, in parallel
  out.texts.resize(rows * k);  // every entry is written below, in parallel
  if (k == 0) return S_OK;
  std::atomic<int> bad{S_OK};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows, 1024), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) {
      import_codes::text_ref* texts = out.texts.data() + i * k;
      for (size_t j = 0; j < k; ++j) {
        out.reqs[i * k + j] = bulk_access::code_request{props[j].uid, props[j].type == Text, nullptr, 0};
        texts[j] = {props[j].def.data(), props[j].def.size()};
      }
      // One walk over the blob: the coded values are taken where they lie, the others skipped.
      const bool ok = walk_row(blob_of(i), [&](uint32_t uid, int32_t type, reader& rd) {
        for (size_t j = 0; j < k; ++j) {
          if (props[j].uid != uid || props[j].type != type) continue;
          const uint64_t n = rd.varint();
          if (!rd.ok || !rd.need(n)) return false;
          texts[j] = {rd.p, static_cast<size_t>(n)};
          rd.p += n;
          return true;
        }
        return skip_row_value(rd, type);
      });
      if (!ok) bad.store(S_MAIN_FILES_ARE_DAMAGED);
    }
  });
  return static_cast<S>(bad.load());
}

namespace {

// One dictionary request with a text, as the dictionary pass sorts them: by (property uid, text).
// The text's first 16 bytes ride along (big-endian words, zero-padded), so most comparisons do not
// reach into the row blobs. Zero-padded heads order like the texts wherever they differ (a shorter
// text that is a prefix pads with zeros, below any byte but a zero; an equal zero falls through to
// the full text).
struct dict_item {
  uint32_t uid;
  uint32_t len;
  uint64_t head[2];
  const char* text;
  size_t req;

  static dict_item make(uint32_t uid, std::string_view text, size_t req) {
    dict_item it{uid, static_cast<uint32_t>(text.size()), {0, 0}, text.data(), req};
    unsigned char b[16] = {};
    if (!text.empty()) std::memcpy(b, text.data(), std::min<size_t>(16, text.size()));
    for (int w = 0; w < 2; ++w)
      for (int j = 0; j < 8; ++j) it.head[w] = (it.head[w] << 8) | b[w * 8 + j];
    return it;
  }
  std::string_view view() const { return {text, len}; }
  friend bool operator<(const dict_item& a, const dict_item& b) {
    if (a.uid != b.uid) return a.uid < b.uid;
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    if (a.len <= 16 && b.len <= 16) return a.len < b.len;
    return a.view() < b.view();
  }
  bool same_text(const dict_item& b) const {
    return uid == b.uid && len == b.len && head[0] == b.head[0] && head[1] == b.head[1] &&
           (len <= 16 || view() == b.view());
  }
};

// The sorted requests of one import, their distinct texts and codes, and the new dictionary
// entries made from them on demand: every 'c' entry (uid, code -> text), then every 'v' entry
// (uid, text -> code). New texts are taken in (uid, text) order and their codes rise with the
// texts within a uid, so both halves come out in key order. Kept alive by the dictionary run.
struct dict_pass {
  counted_vector<dict_item> items;
  size_t n = 0;
  counted_vector<size_t> heads;   // first item of each distinct, non-empty text
  counted_vector<uint64_t> code;  // per head; UNKNOWN until found or assigned
  counted_vector<size_t> fresh;   // heads of new texts, when not every head is new
  size_t fresh_n = 0;
  static constexpr uint64_t UNKNOWN = ~0ull;  // never a code

  size_t fresh_head(size_t f) const { return fresh.empty() ? f : fresh[f]; }

  std::pair<std::string_view, std::string_view> at(size_t i, std::string& kb, std::string& vb) const {
    const size_t h = fresh_head(i < fresh_n ? i : i - fresh_n);
    const dict_item& it = items[heads[h]];
    if (i < fresh_n) {
      assign_dict_code_key(kb, it.uid, code[h]);
      return {kb, it.view()};
    }
    assign_dict_value_key(kb, it.uid, it.view());
    assign_be64(vb, code[h]);
    return {kb, vb};
  }
};

}  // namespace

S bulk_resolve_codes(engine& e, import_codes& codes, cf_run& dict_run) {
  import_codes::code_list& reqs = codes.reqs;
  auto pass = std::make_shared<dict_pass>();
  dict_pass& d = *pass;
  // Every request, empty texts included (code 0; they sort first within their property and are
  // no head), built in parallel into storage that is not zeroed first (first touches of fresh
  // memory are costly; spread over the workers they overlap).
  const size_t n = reqs.size();
  d.n = n;
  d.items.resize(n);  // trivial: not zeroed, every entry is written below
  dict_item* items = d.items.data();
  std::atomic<bool> too_long{false};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 4096), [&](const tbb::blocked_range<size_t>& rg) {
    for (size_t i = rg.begin(); i != rg.end(); ++i) {
      if (codes.texts[i].n > UINT32_MAX) too_long.store(true, std::memory_order_relaxed);
      items[i] = dict_item::make(reqs[i].uid, codes.texts[i].view(), i);
      if (codes.texts[i].n == 0) reqs[i].code = 0;  // "" is always code 0
    }
  });
  if (too_long.load()) return S_OUT_OF_SIZE;
  tbb::parallel_sort(items, items + n);
  counted_vector<size_t>& heads = d.heads;
  gather_if(
      n, [&](size_t i) { return items[i].len > 0 && (i == 0 || !items[i].same_text(items[i - 1])); }, heads,
      [](size_t i) { return i; });
  if (heads.empty()) return S_OK;
  const size_t hn = heads.size();

  // Properties whose dictionary holds no text yet (a fresh import): all their texts are new, and
  // looking each one up is skipped. The caller holds the dictionary mutex, so none is added meanwhile.
  std::unordered_map<uint32_t, bool> empty_dict;
  for (size_t h = 0; h < hn; ++h)
    if (h == 0 || items[heads[h]].uid != items[heads[h - 1]].uid) empty_dict.emplace(items[heads[h]].uid, false);
  bool all_empty = true;
  {
    std::unique_ptr<rocksdb::Iterator> it(e.db()->NewIterator(rocksdb::ReadOptions(), e.cf(CF_DICT)));
    for (auto& [uid, empty] : empty_dict) {
      std::string prefix(1, 'v');
      put_be32(prefix, uid);
      it->Seek(prefix);
      if (!it->status().ok()) return rocks_status(it->status());
      empty = !(it->Valid() && it->key().starts_with(prefix));
      all_empty = all_empty && empty;
    }
  }

  // Existing codes, looked up in parallel.
  d.code.resize(hn);  // not zeroed: every entry is written below
  uint64_t* code = d.code.data();
  std::atomic<int> failed{S_OK};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, hn, 4096), [&](const tbb::blocked_range<size_t>& rg) {
    rocksdb::PinnableSlice v;
    std::string k;
    for (size_t h = rg.begin(); h != rg.end(); ++h) {
      code[h] = dict_pass::UNKNOWN;
      if (all_empty) continue;
      const dict_item& it = items[heads[h]];
      if (empty_dict.at(it.uid)) continue;
      assign_dict_value_key(k, it.uid, it.view());
      uint64_t c = 0;
      if (bulk_access::cached_code(e, k, c)) {
        code[h] = c;
        continue;
      }
      v.Reset();
      auto st = e.db()->Get(rocksdb::ReadOptions(), e.cf(CF_DICT), k, &v);
      if (st.ok() && v.size() == 8) {
        code[h] = get_be64(v.data());
      } else if (!st.ok() && !st.IsNotFound()) {
        failed.store(rocks_status(st));
      }
    }
  });
  if (failed.load() != S_OK) return static_cast<S>(failed.load());

  // New texts take the next codes of their property, in text order (the caller holds the
  // dictionary mutex).
  auto& next = bulk_access::dict_next(e);
  uint32_t uid = 0;
  bool wide = false;  // 64-bit codes (texts)
  uint64_t* counter = nullptr;
  size_t known = 0;
  if (!all_empty)
    for (size_t h = 0; h < hn; ++h) known += code[h] != dict_pass::UNKNOWN;
  if (known > 0) d.fresh.reserve(hn - known);  // otherwise every head is new, in order
  for (size_t h = 0; h < hn; ++h) {
    if (code[h] != dict_pass::UNKNOWN) continue;
    const dict_item& head = items[heads[h]];
    if (!counter || head.uid != uid) {  // heads are grouped by property
      uid = head.uid;
      wide = reqs[head.req].text;
      auto nit = next.find(uid);
      if (nit == next.end()) {
        uint64_t last = 0;
        std::unique_ptr<rocksdb::Iterator> it(e.db()->NewIterator(rocksdb::ReadOptions(), e.cf(CF_DICT)));
        const std::string top = dict_code_key(uid, ~0ull);
        it->SeekForPrev(top);
        if (it->Valid() && it->key().size() == 13 && std::memcmp(it->key().data(), top.data(), 5) == 0)
          last = get_be64(it->key().data() + 5);
        nit = next.emplace(uid, last + 1).first;
      }
      counter = &nit->second;
    }
    const uint64_t c = *counter;
    if ((!wide && c > 0xFFFFFFFFull) || c == ~0ull) return S_OUT_OF_SIZE;
    *counter = c + 1;
    code[h] = c;
    if (known > 0) d.fresh.push_back(h);
    ++d.fresh_n;
  }
  dict_run.kv.clear();
  dict_run.n = 2 * d.fresh_n;
  dict_run.at = [pass](size_t i, std::string& kb, std::string& vb) { return pass->at(i, kb, vb); };
  tbb::parallel_for(tbb::blocked_range<size_t>(0, hn, 1024), [&](const tbb::blocked_range<size_t>& rg) {
    for (size_t h = rg.begin(); h != rg.end(); ++h) {
      const size_t end = h + 1 < hn ? heads[h + 1] : n;
      for (size_t i = heads[h]; i < end && items[i].len > 0; ++i) reqs[items[i].req].code = code[h];
    }
  });
  return S_OK;
}

void forget_codes(engine& e, const import_codes::code_list& reqs) {
  auto& next = bulk_access::dict_next(e);
  for (const auto& r : reqs) next.erase(r.uid);
}

}  // namespace vorn::graph::storage::detail
