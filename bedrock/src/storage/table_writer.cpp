// The import's table files, written in the database's block-based format. Each piece mirrors what
// the database's own table builder does for the options `table_layout::of` accepts, so that a file
// from here and one from its file writer hold the same blocks: where a choice below looks odd
// (which key a block ends on, when a compressed block is kept), it is the database's choice.
#include "bedrock/src/storage/table_writer.h"

#include <fcntl.h>
#include <lz4.h>
#include <unistd.h>

#include <rocksdb/comparator.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/flush_block_policy.h>
#include <rocksdb/merge_operator.h>
#include <rocksdb/options.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/table.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <random>

#include "bedrock/huge_pages.h"
#include "bedrock/src/storage/codec.h"
#include "bedrock/vorn_exception.h"

// The database's own hashes, from its library: the 64-bit key hash its bloom filters are built and
// probed with, and the XXH3 of its block checksums. The filter must hash exactly as the reader
// does (a different hash loses keys), so it is taken from the reader's library rather than
// written again.
namespace rocksdb {
uint64_t Hash64(const char* data, size_t n);
}
extern "C" uint64_t ROCKSDB_XXH3_64bits(const void* data, size_t len);

namespace vorn::graph::storage::detail {
namespace fs = std::filesystem;

namespace {

constexpr uint64_t TABLE_MAGIC = 0x88e241b785f4cff7ull;  // block-based table
constexpr uint32_t FORMAT_VERSION = 5;
constexpr uint8_t CHECKSUM_XXH3 = 4;
constexpr uint8_t BLOCK_PLAIN = 0;
constexpr uint8_t BLOCK_LZ4 = 4;
constexpr size_t TRAILER = 5;             // compression type, checksum
constexpr size_t FOOTER_HANDLES = 1 + 40;  // checksum type and two padded block handles
constexpr size_t FILTER_META = 5;
constexpr size_t OUT_BUFFER = size_t{1} << 20;
// Every entry is a put at sequence number 0, as an ingested file holds it.
constexpr char KEY_TRAILER[8] = {1, 0, 0, 0, 0, 0, 0, 0};

inline void put_block_varint(std::string& s, uint64_t v) {
  if (v < 0x80) {
    s.push_back(static_cast<char>(v));
  } else {
    put_varint(s, v);
  }
}

// How many leading bytes of a and b (n bytes each) are equal: eight at a time, then byte by byte.
inline size_t common_prefix(const char* a, const char* b, size_t n) {
  size_t d = 0;
  for (; d + 8 <= n; d += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + d, 8);
    std::memcpy(&y, b + d, 8);
    if (x != y) return d + static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;  // little-endian host
  }
  while (d < n && a[d] == b[d]) ++d;
  return d;
}

// n bytes from src to dst. A key or a row is mostly a few bytes: those are copied with two
// overlapping loads and stores, where a call to memcpy cost as much as the copy.
inline void copy_bytes(char* dst, const char* src, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  } else {
    std::memcpy(dst, src, n);
  }
}

// A number as a block's varint (at most MAX_VARINT bytes), written at p; returns the byte past it.
constexpr size_t MAX_VARINT = 10;
inline char* put_varint_at(char* p, uint64_t v) { return p + store_varint(p, v); }

// An entry's head in a block: the bytes its key shares with the previous key, the rest of the key,
// the value's length.
inline void put_entry_head(std::string& b, size_t shared, size_t rest, size_t value) {
  put_block_varint(b, shared);
  put_block_varint(b, rest);
  put_block_varint(b, value);
}

// A block's end: its restart offsets and their number.
inline void end_block(std::string& b, const std::vector<uint32_t>& restarts) {
  for (uint32_t r : restarts) put_le<uint32_t>(b, r);
  put_le<uint32_t>(b, static_cast<uint32_t>(restarts.size()));
}

// A block's place in the file: offset, size.
inline void put_handle(std::string& s, uint64_t at, uint64_t size) {
  put_varint(s, at);
  put_varint(s, size);
}

inline size_t varint_len(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

uint32_t block_checksum(const char* data, size_t n, uint8_t type) {
  const uint32_t v = static_cast<uint32_t>(ROCKSDB_XXH3_64bits(data, n));
  return v ^ (uint32_t{type} * 0x6b9083d9u);
}

// Probes per key of the cache-local bloom filter for a number of filter bits per 1000 keys.
int probes_for(int millibits) {
  static constexpr std::pair<int, int> steps[] = {{2080, 1},  {3580, 2},  {5100, 3},  {6640, 4},
                                                  {8300, 5},  {10070, 6}, {11720, 7}, {14001, 8},
                                                  {16050, 9}, {18300, 10}, {22001, 11}, {25501, 12}};
  for (const auto& [limit, probes] : steps)
    if (millibits <= limit) return probes;
  return millibits > 50000 ? 24 : (millibits - 1) / 2000 - 1;
}

// The shortest key k with a <= k < b, as the database's bytewise comparator picks it, or a itself.
void shortest_separator(std::string& sep, std::string_view a, std::string_view b) {
  sep.assign(a.data(), a.size());
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i >= n) return;  // one is a prefix of the other
  const auto ab = static_cast<uint8_t>(a[i]), bb = static_cast<uint8_t>(b[i]);
  if (ab >= bb) return;
  if (i < b.size() - 1 || ab + 1 < bb) {
    sep[i] = static_cast<char>(ab + 1);
    sep.resize(i + 1);
  } else {
    for (++i; i < sep.size(); ++i) {
      if (static_cast<uint8_t>(sep[i]) < 0xff) {
        sep[i] = static_cast<char>(static_cast<uint8_t>(sep[i]) + 1);
        sep.resize(i + 1);
        break;
      }
    }
  }
}

// A fresh identity of the session that wrote a file, in the database's form (20 base-36 digits).
// The reader keys its block cache by it, so no two files may share one.
std::string fresh_session_id() {
  static const std::pair<uint64_t, uint64_t> base = [] {
    std::random_device rd;
    auto r64 = [&] { return (uint64_t{rd()} << 32) ^ rd(); };
    return std::pair<uint64_t, uint64_t>{r64(), r64()};
  }();
  static std::atomic<uint64_t> counter{0};
  const uint64_t hi = base.first & ((uint64_t{1} << 38) - 1);
  uint64_t lo = base.second + counter.fetch_add(1);
  if (lo == 0) lo = 1;
  uint64_t a = (hi << 2) | (lo >> 62);
  uint64_t b = lo & (~uint64_t{0} >> 2);
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string id(20, '0');
  for (size_t i = 8; i > 0; --i, a /= 36) id[i - 1] = digits[a % 36];
  for (size_t i = 12; i > 0; --i, b /= 36) id[8 + i - 1] = digits[b % 36];
  return id;
}

std::string compression_options_text(const rocksdb::CompressionOptions& c) {
  std::string s;
  auto add = [&](const char* name, long long v) {
    s += name;
    s += '=';
    s += std::to_string(v);
    s += "; ";
  };
  add("window_bits", c.window_bits);
  add("level", c.level);
  add("strategy", c.strategy);
  add("max_dict_bytes", c.max_dict_bytes);
  add("zstd_max_train_bytes", c.zstd_max_train_bytes);
  add("enabled", c.enabled);
  add("max_dict_buffer_bytes", static_cast<long long>(c.max_dict_buffer_bytes));
  add("use_zstd_dict_trainer", c.use_zstd_dict_trainer);
  return s;
}

std::string le32(uint32_t v) {
  std::string s;
  put_le<uint32_t>(s, v);
  return s;
}

std::string var(uint64_t v) {
  std::string s;
  put_varint(s, v);
  return s;
}

// "<prefix><digits><suffix>" as a positive integer, or 0.
int int_between(const std::string& s, std::string_view prefix, std::string_view suffix) {
  if (s.size() <= prefix.size() + suffix.size() || s.compare(0, prefix.size(), prefix) != 0 ||
      s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  int v = 0;
  const char* b = s.data() + prefix.size();
  const char* e = s.data() + s.size() - suffix.size();
  const auto r = std::from_chars(b, e, v);
  return r.ec == std::errc() && r.ptr == e ? v : 0;
}

}  // namespace

std::shared_ptr<const table_layout> table_layout::of(const rocksdb::Options& o, uint32_t cf_id,
                                                     const std::string& cf_name) {
  if (o.comparator != rocksdb::BytewiseComparator() || !o.table_factory ||
      !o.table_properties_collector_factories.empty() || o.sample_for_compression != 0)
    return nullptr;
  const auto* t = o.table_factory->GetOptions<rocksdb::BlockBasedTableOptions>();
  if (!t || std::string(o.table_factory->Name()) != "BlockBasedTable") return nullptr;
  if (t->index_type != rocksdb::BlockBasedTableOptions::kBinarySearch ||
      t->data_block_index_type != rocksdb::BlockBasedTableOptions::kDataBlockBinarySearch ||
      t->checksum != rocksdb::kXXH3 || t->format_version != FORMAT_VERSION || t->index_block_restart_interval != 1 ||
      t->partition_filters || !t->use_delta_encoding || t->block_align ||
      t->index_shortening != rocksdb::BlockBasedTableOptions::IndexShorteningMode::kShortenSeparators ||
      !t->enable_index_compression || t->optimize_filters_for_memory || t->block_size < 1 ||
      t->block_size > (size_t{1} << 30) || t->block_restart_interval < 1 || t->block_size_deviation < 0 ||
      t->block_size_deviation > 100 || !t->flush_block_policy_factory ||
      std::string(t->flush_block_policy_factory->Name()) != "FlushBlockBySizePolicyFactory")
    return nullptr;

  // The compression a file writer takes: the bottommost one when set (with its options when they
  // are enabled), else the family's.
  rocksdb::CompressionType ct;
  rocksdb::CompressionOptions copts;
  if (o.bottommost_compression != rocksdb::kDisableCompressionOption) {
    ct = o.bottommost_compression;
    copts = o.bottommost_compression_opts.enabled ? o.bottommost_compression_opts : o.compression_opts;
  } else if (o.compression_per_level.empty()) {
    ct = o.compression;
    copts = o.compression_opts;
  } else {
    return nullptr;
  }
  if ((ct != rocksdb::kLZ4Compression && ct != rocksdb::kNoCompression) || copts.max_dict_bytes != 0 ||
      copts.parallel_threads > 1)
    return nullptr;

  auto l = std::make_shared<table_layout>();
  l->block_size = t->block_size;
  l->block_restart_interval = t->block_restart_interval;
  l->flush_deviation_limit = (t->block_size * static_cast<size_t>(100 - t->block_size_deviation) + 99) / 100;
  l->lz4 = ct == rocksdb::kLZ4Compression;
  l->lz4_acceleration = copts.level < 0 ? -copts.level : 1;
  l->whole_key_filtering = t->whole_key_filtering;

  std::string policy_name;
  if (t->filter_policy) {
    // Only the cache-local bloom filter of whole bits per key (what format version 5 builds for the
    // built-in bloom policy).
    const int bits = int_between(t->filter_policy->GetId(), "bloomfilter:", ":false");
    if (bits < 1 || bits > 50) return nullptr;
    l->bloom_millibits = bits * 1000;
    l->bloom_probes = probes_for(l->bloom_millibits);
    l->filter_block_name = std::string("fullfilter.") + t->filter_policy->CompatibilityName();
    policy_name = t->filter_policy->Name();
  }
  std::string prefix_name = "nullptr";
  if (o.prefix_extractor) {
    const int n = int_between(o.prefix_extractor->GetId(), "rocksdb.FixedPrefix.", "");
    if (n < 1) return nullptr;
    l->prefix_len = static_cast<size_t>(n);
    prefix_name = o.prefix_extractor->AsString();
  }
  if (o.db_host_id == rocksdb::kHostnameForDbHostId) {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) == 0) l->host_id = host;
  } else {
    l->host_id = o.db_host_id;
  }

  auto& p = l->fixed_properties;
  p.emplace_back("rocksdb.block.based.table.index.type", le32(0));
  p.emplace_back("rocksdb.block.based.table.prefix.filtering", o.prefix_extractor ? "1" : "0");
  p.emplace_back("rocksdb.block.based.table.whole.key.filtering", t->whole_key_filtering ? "1" : "0");
  p.emplace_back("rocksdb.column.family.id", var(cf_id));
  if (!cf_name.empty()) p.emplace_back("rocksdb.column.family.name", cf_name);
  p.emplace_back("rocksdb.comparator", o.comparator->Name());
  p.emplace_back("rocksdb.compression", l->lz4 ? "LZ4" : "NoCompression");
  p.emplace_back("rocksdb.compression_options", compression_options_text(copts));
  p.emplace_back("rocksdb.creating.db.identity", "SST Writer");
  if (!l->host_id.empty()) p.emplace_back("rocksdb.creating.host.identity", l->host_id);
  p.emplace_back("rocksdb.creation.time", var(0));
  p.emplace_back("rocksdb.deleted.keys", var(0));
  std::string seqno;
  put_le<uint64_t>(seqno, 0);
  p.emplace_back("rocksdb.external_sst_file.global_seqno", seqno);
  p.emplace_back("rocksdb.external_sst_file.version", le32(2));
  if (!policy_name.empty()) p.emplace_back("rocksdb.filter.policy", policy_name);
  p.emplace_back("rocksdb.fixed.key.length", var(0));
  p.emplace_back("rocksdb.format.version", var(0));
  p.emplace_back("rocksdb.index.key.is.user.key", var(1));
  p.emplace_back("rocksdb.index.value.is.delta.encoded", var(1));
  p.emplace_back("rocksdb.merge.operands", var(0));
  p.emplace_back("rocksdb.merge.operator", o.merge_operator ? o.merge_operator->Name() : "nullptr");
  p.emplace_back("rocksdb.num.range-deletions", var(0));
  p.emplace_back("rocksdb.oldest.key.time", var(0));
  p.emplace_back("rocksdb.original.file.number", var(1));
  p.emplace_back("rocksdb.prefix.extractor.name", prefix_name);
  p.emplace_back("rocksdb.property.collectors", "[]");
  return l;
}

// ---- the writer ----

struct table_writer::impl {
  const table_layout* l = nullptr;
  fs::path path;
  int fd = -1;
  uint64_t offset = 0;  // bytes of the file so far (written or buffered)
  // Bytes not yet written: the first out_len of out. As with the block, the string only grows, so
  // a block is compressed straight into its room.
  std::string out;
  size_t out_len = 0;

  // The data block being filled: its first block_len bytes. The string only grows (bytes past
  // block_len are room for the next entries), so an entry is written in place without resizing
  // the string twice, which filled the room with zeros and cut it back again for every entry.
  std::string block;
  size_t block_len = 0;
  std::vector<uint32_t> restarts;
  int counter = 0;
  size_t block_entries = 0;
  std::string last_key;  // user key of the previous entry

  std::string index;  // entries of the index block, its restarts kept apart
  std::vector<uint32_t> index_restarts;
  std::string sep;
  uint64_t pending_offset = 0, pending_size = 0;

  // Filter entries in order, consecutive repeats dropped. It and the filter take megabytes per
  // file: on huge pages, where a first touch of each 4 KiB page cost more than the rest of the
  // writer's work.
  big_vector<uint64_t> hashes;

  big_vector<char> filter;
  LZ4_stream_t lz4;

  uint64_t entries = 0, raw_keys = 0, raw_values = 0, data_blocks = 0;

  void fail(const char* what) const {
    throw vorn_exception(S_STORAGE_ERROR,
                         std::string(what) + " table file " + path.string() + ": " + std::strerror(errno));
  }

  void drain() {
    size_t done = 0;
    while (done < out_len) {
      const ssize_t n = ::write(fd, out.data() + done, out_len - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("writing");
      }
      done += static_cast<size_t>(n);
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // The kernel starts writing these bytes to the disk now, while the file goes on, so that the
    // ingestion's sync of the file waits for little more than its last buffer. Only a start: that
    // sync decides, and reports a failure.
    if (out_len) {
      const uint64_t from = offset - out_len;  // where out's bytes went in the file
      (void)::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(out_len), SYNC_FILE_RANGE_WRITE);
    }
#endif
    out_len = 0;
  }

  // Room for n more bytes at out's end.
  char* out_room(size_t n) {
    if (out.size() < out_len + n) out.resize(std::max(out_len + n, 2 * out.size()));
    return out.data() + out_len;
  }

  // n bytes placed at out's end (by out_room's caller) join the file.
  void emitted(size_t n) {
    out_len += n;
    offset += n;
    if (out_len >= OUT_BUFFER) drain();
  }

  void emit(const char* p, size_t n) {
    std::memcpy(out_room(n), p, n);
    emitted(n);
  }

  // A finished block's bytes, compressed when that is the family's and saves an eighth, with its
  // trailer; its place goes into (at, size). A compressed block is made in out's room, where it is
  // kept, and a block kept plain is copied over it.
  void write_block(std::string_view raw, bool compress, uint64_t& at, uint64_t& size) {
    at = offset;
    size_t body = raw.size();
    uint8_t type = BLOCK_PLAIN;
    char* room = nullptr;
    if (compress && l->lz4 && raw.size() <= static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
      const int bound = LZ4_compressBound(static_cast<int>(raw.size()));
      room = out_room(std::max(MAX_VARINT + static_cast<size_t>(bound), raw.size()) + TRAILER);
      const size_t head = static_cast<size_t>(put_varint_at(room, raw.size()) - room);
      LZ4_initStream(&lz4, sizeof(lz4));
      const int n = LZ4_compress_fast_continue(&lz4, raw.data(), room + head, static_cast<int>(raw.size()), bound,
                                               l->lz4_acceleration);
      if (n > 0 && head + static_cast<size_t>(n) < raw.size() - raw.size() / 8) {
        body = head + static_cast<size_t>(n);
        type = BLOCK_LZ4;
      }
    } else {
      room = out_room(raw.size() + TRAILER);
    }
    if (type == BLOCK_PLAIN) std::memcpy(room, raw.data(), raw.size());
    size = body;
    room[body] = static_cast<char>(type);
    const uint32_t sum = block_checksum(room, body, type);
    std::memcpy(room + body + 1, &sum, 4);  // little-endian host
    emitted(body + TRAILER);
  }

  void end_data_block() {
    block.resize(block_len);
    end_block(block, restarts);
    write_block(block, true, pending_offset, pending_size);
    ++data_blocks;
    block_len = 0;
    restarts.assign(1, 0);
    counter = 0;
    block_entries = 0;
  }

  void add_index_entry(std::string_view key) {
    index_restarts.push_back(static_cast<uint32_t>(index.size()));
    // With a restart per entry nothing is shared, and the handle goes without a value length.
    put_block_varint(index, 0);
    put_block_varint(index, key.size());
    index.append(key.data(), key.size());
    put_handle(index, pending_offset, pending_size);
  }

  void add_hash(std::string_view k) {
    const uint64_t h = rocksdb::Hash64(k.data(), k.size());
    if (hashes.empty() || hashes.back() != h) hashes.push_back(h);
  }

  // `common` is how many leading bytes the key shares with the previous one. In sorted keys a
  // prefix that repeats repeats at once, so it is added once per run of keys that share it.
  void add_to_filter(std::string_view key, size_t common) {
    if (!l->bloom_millibits) return;
    if (l->whole_key_filtering) add_hash(key);  // keys are unique
    const size_t p = l->prefix_len;
    if (p && key.size() >= p) {
      const bool repeated = entries && last_key.size() >= p && common >= p;
      if (!repeated) add_hash(key.substr(0, p));
    }
  }

  // The filter block: cache lines of 512 bits, each key's probes in the line its hash picks.
  void filter_block(big_vector<char>& f) {
    const uint64_t n = hashes.size();
    uint64_t raw = (n * static_cast<uint64_t>(l->bloom_millibits) + 7999) / 8000;
    raw = std::min<uint64_t>(raw, 0xffffffc0u);
    const uint64_t len = (raw + 63) & ~uint64_t{63};
    f.assign(len + FILTER_META, '\0');
    const auto len32 = static_cast<uint32_t>(len);
    if (len32) {
      auto* data = reinterpret_cast<uint8_t*>(f.data());
      const uint32_t lines = len32 >> 6;
      auto line_of = [&](uint64_t h) {
        return data + ((static_cast<uint64_t>(static_cast<uint32_t>(h)) * lines) >> 32 << 6);
      };
      // A filter of a few megabytes is read from memory a line per key, so the line of the key
      // AHEAD keys on is asked for first: 16 kept more lines on their way than 8 (about a fifth
      // less time per key for two writers at once); 32 took longer than either.
      constexpr size_t AHEAD = 16;
      // Read once: the filter's byte stores could alias them, so the loop would read them again
      // for every bit set.
      const uint64_t* const hs = hashes.data();
      const int probes = l->bloom_probes;
      for (size_t i = 0; i < n; ++i) {
        if (i + AHEAD < n) __builtin_prefetch(line_of(hs[i + AHEAD]), 1);
        uint8_t* line = line_of(hs[i]);
        uint32_t h = static_cast<uint32_t>(hs[i] >> 32);
        for (int p = 0; p < probes; ++p, h *= 0x9e3779b9u) {
          const uint32_t bit = h >> (32 - 9);
          line[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
        }
      }
    }
    f[len] = static_cast<char>(0xff);  // the cache-local bloom filter
    f[len + 1] = 0;
    f[len + 2] = static_cast<char>(l->bloom_probes);
  }
};

table_writer::table_writer() : p_(std::make_unique<impl>()) {}

table_writer::~table_writer() { abandon(); }

void table_writer::open(const table_layout& layout, const fs::path& path, size_t entries) {
  abandon();
  impl& w = *p_;
  w.l = &layout;
  w.path = path;
  w.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w.fd < 0) w.fail("creating");
  w.offset = 0;
  w.out_len = 0;
  const size_t out_bytes = OUT_BUFFER + 2 * layout.block_size + 64;
  if (w.out.size() < out_bytes) w.out.resize(out_bytes);
  w.block_len = 0;
  w.restarts.assign(1, 0);
  w.counter = 0;
  w.block_entries = 0;
  w.last_key.clear();
  w.index.clear();
  w.index_restarts.clear();
  w.hashes.clear();
  if (layout.bloom_millibits) w.hashes.reserve(entries * (layout.prefix_len ? 2 : 1));
  w.entries = w.raw_keys = w.raw_values = w.data_blocks = 0;
}

void table_writer::put(std::string_view key, std::string_view value) {
  impl& w = *p_;
  const table_layout& l = *w.l;
  // Where the key first differs from the previous one: its shared bytes, and its order.
  const size_t n = std::min(key.size(), w.last_key.size());
  const size_t d = common_prefix(key.data(), w.last_key.data(), n);
  if (w.entries && !(d < n ? static_cast<uint8_t>(key[d]) > static_cast<uint8_t>(w.last_key[d]) : key.size() > n))
    throw vorn_exception(S_INVALID_PARAMETER, "table file " + w.path.string() + ": keys not in ascending order");

  const size_t ikey = key.size() + sizeof(KEY_TRAILER);
  if (w.block_entries) {
    // The block ends when it is full, or almost full and the entry would overflow it.
    const size_t now = w.block_len + 4 * w.restarts.size() + 4;
    bool end = now >= l.block_size;
    if (!end && l.flush_deviation_limit) {
      const bool restart = w.counter >= l.block_restart_interval;
      const size_t after = now + ikey + value.size() + (restart ? 4 : 0) + 4 + varint_len(ikey) + varint_len(value.size());
      end = after > l.block_size && now > l.flush_deviation_limit;
    }
    if (end) {
      w.end_data_block();
      shortest_separator(w.sep, w.last_key, key);
      // A separator that is no shorter-but-larger key stays the previous key itself.
      if (!(w.sep.size() <= w.last_key.size() && std::string_view(w.last_key) < std::string_view(w.sep)))
        w.sep = w.last_key;
      w.add_index_entry(w.sep);
    }
  }
  w.add_to_filter(key, d);

  size_t shared = 0;
  if (w.counter >= l.block_restart_interval) {
    w.restarts.push_back(static_cast<uint32_t>(w.block_len));
    w.counter = 0;
  } else if (w.block_entries) {
    // Shared bytes of the stored (internal) keys: past the user key when the previous key is a
    // prefix of this one and this one goes on with bytes of the trailer.
    shared = d;
    const size_t lk = w.last_key.size();
    if (d == lk) {
      while (shared < lk + sizeof(KEY_TRAILER) &&
             KEY_TRAILER[shared - lk] == (shared < key.size() ? key[shared] : KEY_TRAILER[shared - key.size()]))
        ++shared;
    }
  }
  // The entry is written in place at the block's end: its head, the key bytes past the shared
  // ones (with the trailer), the value, into the block's room (grown when short) rather than by a
  // call per part.
  const size_t rest = ikey - shared;
  const size_t at = w.block_len;
  const size_t need = at + 3 * MAX_VARINT + rest + value.size();
  if (w.block.size() < need) w.block.resize(std::max(need, 2 * w.block.size()));
  char* p = put_varint_at(w.block.data() + at, shared);
  p = put_varint_at(p, rest);
  p = put_varint_at(p, value.size());
  if (shared < key.size()) {
    copy_bytes(p, key.data() + shared, key.size() - shared);
    p += key.size() - shared;
    std::memcpy(p, KEY_TRAILER, sizeof(KEY_TRAILER));
    p += sizeof(KEY_TRAILER);
  } else {
    std::memcpy(p, KEY_TRAILER + (shared - key.size()), rest);
    p += rest;
  }
  copy_bytes(p, value.data(), value.size());
  p += value.size();
  w.block_len = static_cast<size_t>(p - w.block.data());
  ++w.counter;
  ++w.block_entries;
  if (w.last_key.size() == key.size()) {
    copy_bytes(w.last_key.data(), key.data(), key.size());  // keys of one run mostly share a length
  } else {
    w.last_key.assign(key.data(), key.size());
  }
  ++w.entries;
  w.raw_keys += ikey;
  w.raw_values += value.size();
}

void table_writer::finish() {
  impl& w = *p_;
  const table_layout& l = *w.l;
  if (!w.entries) throw vorn_exception(S_INVALID_PARAMETER, "table file " + w.path.string() + ": no entries");
  w.end_data_block();
  w.add_index_entry(w.last_key);  // the last block's key is not shortened
  const uint64_t data_size = w.offset;

  std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> meta;  // name, handle
  uint64_t filter_size = 0;
  if (l.bloom_millibits) {
    w.filter_block(w.filter);
    uint64_t at, size;
    w.write_block(std::string_view(w.filter.data(), w.filter.size()), false, at, size);
    filter_size = size;
    meta.push_back({l.filter_block_name, {at, size}});
  }

  end_block(w.index, w.index_restarts);
  uint64_t index_at, index_size;
  const size_t index_raw = w.index.size();
  w.write_block(w.index, true, index_at, index_size);

  std::map<std::string, std::string> props(l.fixed_properties.begin(), l.fixed_properties.end());
  props["rocksdb.creating.session.identity"] = fresh_session_id();
  props["rocksdb.data.size"] = var(data_size);
  props["rocksdb.filter.size"] = var(filter_size);
  props["rocksdb.index.size"] = var(index_raw + TRAILER);  // as built, before compression
  props["rocksdb.num.data.blocks"] = var(w.data_blocks);
  props["rocksdb.num.entries"] = var(w.entries);
  props["rocksdb.num.filter_entries"] = var(l.bloom_millibits ? w.hashes.size() : 0);
  props["rocksdb.raw.key.size"] = var(w.raw_keys);
  props["rocksdb.raw.value.size"] = var(w.raw_values);
  // The properties block is one run of keys, each sharing its prefix with the one before; the
  // metaindex block holds whole keys, one restart per entry.
  auto meta_block = [](const auto& entries, bool share, std::string& b) {
    b.clear();
    std::vector<uint32_t> rs;
    std::string_view last;
    for (const auto& [k, v] : entries) {
      size_t shared = 0;
      if (share && !rs.empty()) {
        while (shared < k.size() && shared < last.size() && k[shared] == last[shared]) ++shared;
      } else {
        rs.push_back(static_cast<uint32_t>(b.size()));
      }
      put_entry_head(b, shared, k.size() - shared, v.size());
      b.append(k, shared);
      b += v;
      last = k;
    }
    end_block(b, rs);
  };
  std::string b;
  meta_block(props, true, b);
  uint64_t props_at, props_size;
  w.write_block(b, false, props_at, props_size);
  meta.push_back({"rocksdb.properties", {props_at, props_size}});

  std::vector<std::pair<std::string, std::string>> handles;
  for (const auto& [name, h] : meta) {
    std::string v;
    put_handle(v, h.first, h.second);
    handles.emplace_back(name, std::move(v));
  }
  meta_block(handles, false, b);
  uint64_t meta_at, meta_size;
  w.write_block(b, false, meta_at, meta_size);

  std::string footer(1, static_cast<char>(CHECKSUM_XXH3));
  put_handle(footer, meta_at, meta_size);
  put_handle(footer, index_at, index_size);
  footer.resize(FOOTER_HANDLES, '\0');
  put_le<uint32_t>(footer, FORMAT_VERSION);
  put_le<uint64_t>(footer, TABLE_MAGIC);
  w.emit(footer.data(), footer.size());
  w.drain();
  // Not synced here: the ingestion that takes the file in syncs it, and the store's directory,
  // before it records the file, and nothing reads the file before that. A sync here kept its
  // worker waiting on the disk while the other workers' files and records went on.
  const int fd = w.fd;
  w.fd = -1;
  if (::close(fd) != 0) w.fail("closing");
}

void table_writer::abandon() noexcept {
  if (p_ && p_->fd >= 0) {
    ::close(p_->fd);
    p_->fd = -1;
  }
}

}  // namespace vorn::graph::storage::detail
