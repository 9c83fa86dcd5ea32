// Bulk import plumbing: the staging area, the dictionary pass over a whole import, and SST files
// ingested in one atomic step.
#include <rocksdb/sst_file_writer.h>

#include <algorithm>
#include <random>
#include <string_view>
#include <unordered_map>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>
#include <oneapi/tbb/task_arena.h>

#include "bedrock/log.h"
#include "bedrock/src/storage/bulk.h"
#include "bedrock/src/storage/fault.h"

namespace vorn::graph::storage::detail {
namespace fs = std::filesystem;

namespace {

constexpr const char* LOG_SRC = "bedrock/storage/bulk";
constexpr size_t DEFAULT_BUDGET = size_t{2} << 30;
constexpr size_t FILE_BYTES = size_t{64} << 20;  // target size of one ingested file
constexpr size_t MIN_FILE_ENTRIES = 65536;         // a run is cut for the workers down to this
std::atomic<size_t> g_budget{DEFAULT_BUDGET};

std::string random_hex() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(rng()));
  return b;
}

// Removes a directory on every path out of a scope.
struct dir_guard {
  fs::path p;
  ~dir_guard() {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

// Entries [begin, end) of a run into one file.
S write_sst(engine& e, const cf_run& run, size_t begin, size_t end, const fs::path& path) {
  rocksdb::Options o = e.db()->GetOptions(e.cf(run.cf));
  // Imported files take the family's fast compression (its bottommost one, which a file writer
  // would take, costs several times more per block); compactions later rewrite them as usual.
  o.bottommost_compression = o.compression;
  // The files are read soon after (the import's own checks, the first queries): keep their pages.
  rocksdb::SstFileWriter w(rocksdb::EnvOptions(), o, e.cf(run.cf), /*invalidate_page_cache=*/false);
  auto st = w.Open(path.string());
  std::string kb, vb;
  for (size_t i = begin; st.ok() && i < end; ++i) {
    if (run.at) {
      const auto [k, v] = run.at(i, kb, vb);
      st = w.Put(rocksdb::Slice(k.data(), k.size()), rocksdb::Slice(v.data(), v.size()));
    } else {
      st = w.Put(run.kv[i].first, run.kv[i].second);
    }
  }
  if (st.ok()) st = w.Finish();
  if (!st.ok()) {
    VORN_LOG(2, 2, LOG_SRC) << "writing " << path.string() << " failed: " << st.ToString();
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

void staging_area::expect_rows(uint64_t n) {
  direct_.assign(static_cast<size_t>(n), std::string());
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

S staging_area::add(uint64_t seq, std::string&& bytes) {
  if (seq < direct_.size()) {  // each seq is added once: no other thread writes this place
    direct_[seq] = std::move(bytes);
    direct_set_[seq] = 1;
    return S_OK;
  }
  shard& sh = shards_[(seq * 0x9E3779B97F4A7C15ull) >> 58];
  std::lock_guard lock(sh.m);
  sh.bytes += bytes.size() + sizeof(std::pair<uint64_t, std::string>);
  sh.recs.emplace_back(seq, std::move(bytes));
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
  const fs::path dir = eng_->dir() / (".ingest-" + random_hex());
  std::error_code ec;
  fs::create_directories(dir, ec);
  dir_guard guard{dir};
  const fs::path file = dir / "staging.sst";
  cf_run run{CF_STAGING, std::move(kv)};
  if (S s = write_sst(*eng_, run, 0, run.kv.size(), file)) return s;
  rocksdb::IngestExternalFileOptions io;
  io.move_files = true;
  auto st = eng_->db()->IngestExternalFile(eng_->cf(CF_STAGING), {file.string()}, io);
  if (!st.ok()) {
    VORN_LOG(2, 2, LOG_SRC) << "staging spill failed: " << st.ToString();
    return S_STORAGE_ERROR;
  }
  sh.recs.clear();
  sh.recs.shrink_to_fit();
  sh.bytes = 0;
  spilled_.store(true);
  return S_OK;
}

S staging_area::take_all(std::vector<uint64_t>& seqs, row_list& bytes) {
  return take(&seqs, bytes);
}

S staging_area::take_rows(row_list& bytes) {
  std::vector<uint64_t> seqs;
  if (direct_.empty() || count_.load() != 0) return take(&seqs, bytes);
  return take(nullptr, bytes);  // a full direct table needs no seqs
}

S staging_area::take(std::vector<uint64_t>* seq_out, row_list& bytes) {
  std::vector<uint64_t> none;
  std::vector<uint64_t>& seqs = seq_out ? *seq_out : none;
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
  auto drop_shards = [&] {
    for (size_t i = 0; i < SHARDS; ++i) {
      std::vector<std::pair<uint64_t, std::string>>().swap(shards_[i].recs);
      shards_[i].bytes = 0;
    }
  };

  // The direct table: every place filled (a file's rows, none refused) hands it over as it is.
  if (!direct_.empty()) {
    const size_t d = direct_.size();
    size_t filled = 0;
    for (uint8_t b : direct_set_) filled += b;
    if (n == 0 && filled == d) {
      if (seq_out) {
        seqs.resize(d);
        for (size_t i = 0; i < d; ++i) seqs[i] = i;
      }
      bytes = std::move(direct_);
      direct_.clear();
      direct_set_.clear();
      return S_OK;
    }
    // Otherwise its records join the others (below the shards' seqs, which are all >= d).
    std::vector<uint64_t> dseq;
    row_list dbytes;
    dseq.reserve(filled);
    dbytes.reserve(filled);
    for (size_t i = 0; i < d; ++i) {
      if (!direct_set_[i]) continue;
      dseq.push_back(i);
      dbytes.push_back(std::move(direct_[i]));
    }
    direct_.clear();
    direct_set_.clear();
    S s = take(&seqs, bytes);
    if (s != S_OK) return s;
    dseq.insert(dseq.end(), seqs.begin(), seqs.end());
    dbytes.insert(dbytes.end(), std::make_move_iterator(bytes.begin()), std::make_move_iterator(bytes.end()));
    seqs = std::move(dseq);
    bytes = std::move(dbytes);
    return S_OK;
  }

  // Callers number their rows densely (the row numbers of a file): each record's place is its
  // rank among the seqs present, found through a table over the seq range, and the records move
  // straight to their places from every shard at once. No sort.
  if (!spilled_.load() && n > 0 && n < UINT32_MAX && hi - lo < 2 * uint64_t{n} + 1024) {
    const size_t range = static_cast<size_t>(hi - lo + 1);
    std::vector<uint32_t> rank(range, 0);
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
        bytes[at] = std::move(r.second);
      }
    });
    drop_shards();
    return S_OK;
  }

  // Otherwise: the records in memory sorted, merged with those spilled to the staging family.
  std::vector<std::pair<uint64_t, std::string>> mem;
  mem.reserve(n);
  for (size_t i = 0; i < SHARDS; ++i)
    for (auto& r : shards_[i].recs) mem.push_back(std::move(r));
  drop_shards();
  tbb::parallel_sort(mem.begin(), mem.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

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
  while (m < mem.size() || (it && it->Valid())) {
    const bool take_store =
        it && it->Valid() && (m == mem.size() || get_be64(it->key().data() + 8) < mem[m].first);
    if (take_store) {
      seqs.push_back(get_be64(it->key().data() + 8));
      bytes.emplace_back(it->value().data(), it->value().size());
      it->Next();
    } else {
      seqs.push_back(mem[m].first);
      bytes.push_back(std::move(mem[m].second));
      ++m;
    }
  }
  if (it && !it->status().ok()) return rocks_status(it->status());
  return S_OK;
}

void staging_area::clear() {
  row_list().swap(direct_);
  std::vector<uint8_t>().swap(direct_set_);
  for (size_t i = 0; i < SHARDS; ++i) {
    std::lock_guard lock(shards_[i].m);
    shards_[i].recs.clear();
    shards_[i].recs.shrink_to_fit();
    shards_[i].bytes = 0;
  }
  if (spilled_.exchange(false)) {
    std::string lo, hi;
    put_be64(lo, id_);
    put_be64(hi, id_ + 1);
    rocksdb::WriteBatch b;
    b.DeleteRange(eng_->cf(CF_STAGING), lo, hi);
    (void)bulk_access::write(*eng_, b, false);
  }
  count_.store(0);
}

// ---- ingestion ----

S ingest_runs(engine& e, std::vector<cf_run>& runs) {
  struct piece {
    size_t run, begin, end;
    fs::path path;
  };
  std::vector<piece> pieces;
  const fs::path dir = e.dir() / (".ingest-" + random_hex());
  // Each run is cut into files of about FILE_BYTES (bytes estimated from a sample of its entries),
  // and a large run into at least one file per worker, so that every worker writes.
  const size_t workers = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  for (size_t r = 0; r < runs.size(); ++r) {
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
    const size_t by_workers = std::min(workers, n / MIN_FILE_ENTRIES);
    const size_t files = std::max<size_t>({1, by_bytes, by_workers});
    const size_t per = (n + files - 1) / files;
    for (size_t b = 0; b < n; b += per) {
      pieces.push_back({r, b, std::min(n, b + per),
                        dir / (std::to_string(r) + "-" + std::to_string(pieces.size()) + ".sst")});
    }
  }
  if (pieces.empty()) return S_OK;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return S_STORAGE_ERROR;
  dir_guard guard{dir};

  std::vector<S> status(pieces.size(), S_OK);
  tbb::parallel_for(size_t(0), pieces.size(), [&](size_t i) {
    const piece& p = pieces[i];
    status[i] = write_sst(e, runs[p.run], p.begin, p.end, p.path);
  });
  for (S s : status)
    if (s != S_OK) return s;

  if (fault::fire(fault::import_before_ingest)) return S_STORAGE_ERROR;
  std::vector<rocksdb::IngestExternalFileArg> args;
  for (size_t r = 0; r < runs.size(); ++r) {
    rocksdb::IngestExternalFileArg a;
    a.column_family = e.cf(runs[r].cf);
    a.options.move_files = true;
    for (const auto& p : pieces)
      if (p.run == r) a.external_files.push_back(p.path.string());
    if (!a.external_files.empty()) args.push_back(std::move(a));
  }
  auto st = e.db()->IngestExternalFiles(args);
  if (!st.ok()) {
    VORN_LOG(2, 2, LOG_SRC) << "ingesting an import into " << e.dir().string() << " failed: " << st.ToString();
    return S_STORAGE_ERROR;
  }
  return S_OK;
}

// ---- dictionary ----

S collect_import_codes(engine& e, const type_info& t, uint32_t width, size_t rows,
                       const std::function<std::string_view(size_t)>& blob_of, import_codes& out) {
  {
    row_vals none;
    none.reset(t.props.size());
    std::vector<bulk_access::code_request> probe;
    bulk_access::collect_codes(e, t, none, width, probe);
    out.per_row = probe.size();
  }
  const size_t k = out.per_row;
  out.reqs.assign(rows * k, bulk_access::code_request{0, false, nullptr, 0});
  out.texts.assign(rows * k, std::string());
  if (k == 0) return S_OK;
  std::atomic<int> bad{S_OK};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, rows, 1024), [&](const tbb::blocked_range<size_t>& r) {
    row_vals vals;
    std::vector<bulk_access::code_request> row;
    for (size_t i = r.begin(); i != r.end(); ++i) {
      row.clear();
      if (!engine::decode_row(t, blob_of(i), vals)) {
        bad.store(S_MAIN_FILES_ARE_DAMAGED);
        continue;
      }
      bulk_access::collect_codes(e, t, vals, width, row);
      for (size_t j = 0; j < k && j < row.size(); ++j) {
        auto& q = out.reqs[i * k + j];
        q = row[j];
        if (row[j].s) {
          out.texts[i * k + j] = *row[j].s;
          q.s = &out.texts[i * k + j];
        }
      }
    }
  });
  return static_cast<S>(bad.load());
}

S bulk_resolve_codes(engine& e, std::vector<bulk_access::code_request>& reqs, cf_run& dict_run) {
  // The requests with a text, sorted by (property uid, text): the order of their dictionary keys
  // ('v' + BE32 uid + text), so equal texts are neighbours and the new entries come out sorted.
  struct item {
    uint32_t uid;
    std::string_view text;
    size_t req;
  };
  std::vector<item> items;
  items.reserve(reqs.size());
  for (size_t i = 0; i < reqs.size(); ++i) {
    auto& r = reqs[i];
    if (!r.s || r.s->empty()) {
      r.code = 0;  // "" is always code 0
      continue;
    }
    items.push_back({r.uid, std::string_view(*r.s), i});
  }
  if (items.empty()) return S_OK;
  tbb::parallel_sort(items.begin(), items.end(), [](const item& a, const item& b) {
    return a.uid != b.uid ? a.uid < b.uid : a.text < b.text;
  });
  std::vector<size_t> heads;  // first item of each distinct text
  for (size_t i = 0; i < items.size(); ++i)
    if (i == 0 || items[i].uid != items[i - 1].uid || items[i].text != items[i - 1].text) heads.push_back(i);
  auto vkey_of = [&](size_t h) { return dict_value_key(items[heads[h]].uid, std::string(items[heads[h]].text)); };

  // Properties whose dictionary holds no text yet (a fresh import): all their texts are new, and
  // looking each one up is skipped. The caller holds the dictionary mutex, so none is added meanwhile.
  std::unordered_map<uint32_t, bool> empty_dict;
  for (size_t h : heads) empty_dict.emplace(items[h].uid, false);
  {
    std::unique_ptr<rocksdb::Iterator> it(e.db()->NewIterator(rocksdb::ReadOptions(), e.cf(CF_DICT)));
    for (auto& [uid, empty] : empty_dict) {
      std::string prefix(1, 'v');
      put_be32(prefix, uid);
      it->Seek(prefix);
      if (!it->status().ok()) return rocks_status(it->status());
      empty = !(it->Valid() && it->key().starts_with(prefix));
    }
  }

  // Existing codes, looked up in parallel.
  std::vector<uint64_t> code(heads.size(), 0);
  std::vector<uint8_t> known(heads.size(), 0);
  std::atomic<int> failed{S_OK};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, heads.size(), 256), [&](const tbb::blocked_range<size_t>& rg) {
    rocksdb::PinnableSlice v;
    for (size_t h = rg.begin(); h != rg.end(); ++h) {
      if (empty_dict.at(items[heads[h]].uid)) continue;
      const std::string k = vkey_of(h);
      if (bulk_access::cached_code(e, k, code[h])) {
        known[h] = 1;
        continue;
      }
      v.Reset();
      auto st = e.db()->Get(rocksdb::ReadOptions(), e.cf(CF_DICT), k, &v);
      if (st.ok() && v.size() == 8) {
        code[h] = get_be64(v.data());
        known[h] = 1;
      } else if (!st.ok() && !st.IsNotFound()) {
        failed.store(rocks_status(st));
      }
    }
  });
  if (failed.load() != S_OK) return static_cast<S>(failed.load());

  // New texts take the next codes of their property, in text order (the caller holds the
  // dictionary mutex). Only numbers here; the entries are written in parallel below.
  auto& next = bulk_access::dict_next(e);
  std::vector<size_t> fresh;  // heads of new texts, ascending
  for (size_t h = 0; h < heads.size(); ++h) {
    if (known[h]) continue;
    const auto& r = reqs[items[heads[h]].req];
    auto nit = next.find(r.uid);
    if (nit == next.end()) {
      uint64_t last = 0;
      std::unique_ptr<rocksdb::Iterator> it(e.db()->NewIterator(rocksdb::ReadOptions(), e.cf(CF_DICT)));
      const std::string top = dict_code_key(r.uid, ~0ull);
      it->SeekForPrev(top);
      if (it->Valid() && it->key().size() == 13 && std::memcmp(it->key().data(), top.data(), 5) == 0)
        last = get_be64(it->key().data() + 5);
      nit = next.emplace(r.uid, last + 1).first;
    }
    const uint64_t c = nit->second;
    if ((!r.text && c > 0xFFFFFFFFull) || c == ~0ull) return S_OUT_OF_SIZE;
    nit->second = c + 1;
    code[h] = c;
    fresh.push_back(h);
  }
  // The entries, already in key order: every 'c' key (uid, then code, as the codes rise with the
  // texts) before every 'v' key (uid, then text).
  const size_t m = fresh.size();
  dict_run.kv.resize(2 * m);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, m, 1024), [&](const tbb::blocked_range<size_t>& rg) {
    for (size_t f = rg.begin(); f != rg.end(); ++f) {
      const size_t h = fresh[f];
      const item& it = items[heads[h]];
      std::string be;
      put_be64(be, code[h]);
      dict_run.kv[f] = {dict_code_key(it.uid, code[h]), std::string(it.text)};
      dict_run.kv[m + f] = {vkey_of(h), std::move(be)};
    }
  });
  tbb::parallel_for(tbb::blocked_range<size_t>(0, heads.size(), 1024), [&](const tbb::blocked_range<size_t>& rg) {
    for (size_t h = rg.begin(); h != rg.end(); ++h) {
      const size_t end = h + 1 < heads.size() ? heads[h + 1] : items.size();
      for (size_t i = heads[h]; i < end; ++i) reqs[items[i].req].code = code[h];
    }
  });
  return S_OK;
}

void forget_codes(engine& e, const std::vector<bulk_access::code_request>& reqs) {
  auto& next = bulk_access::dict_next(e);
  for (const auto& r : reqs) next.erase(r.uid);
}

}  // namespace vorn::graph::storage::detail
