// The store's own table-file writer against the database's file writer: for each family's options
// the same entries give the same blocks (data, filter, index), the same properties and a file the
// database opens, verifies, reads and filters as its own.
#include "bedrock/src/storage/table_writer.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <rocksdb/db.h>
#include <rocksdb/filter_policy.h>
#include <rocksdb/slice_transform.h>
#include <rocksdb/sst_file_reader.h>
#include <rocksdb/sst_file_writer.h>
#include <rocksdb/statistics.h>
#include <rocksdb/table.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bedrock/src/storage/codec.h"
#include "bedrock/src/storage/engine.h"
#include "bedrock/vorn_exception.h"
#include "tests/support/temp_dir.h"

namespace vorn::graph::storage::detail {
namespace {

using kv_list = std::vector<std::pair<std::string, std::string>>;

std::string file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A table file taken apart by hand: its blocks as stored and as read, and its properties.
struct parsed_table {
  struct block {
    uint64_t at = 0, size = 0;
    uint8_t type = 0;
    std::string stored;  // the bytes as in the file, trailer included
    std::string raw;     // uncompressed contents
  };
  std::string file;
  std::vector<block> data;
  block index, filter, props, metaindex;
  std::map<std::string, std::string> properties;
  std::string footer;

  static uint64_t varint(const std::string& s, size_t& p) {
    uint64_t v = 0;
    for (int shift = 0; p < s.size(); shift += 7) {
      const auto b = static_cast<uint8_t>(s[p++]);
      v |= uint64_t{b & 0x7fu} << shift;
      if (b < 0x80) return v;
    }
    ADD_FAILURE() << "varint past the end";
    return v;
  }
  block read_block(uint64_t at, uint64_t size) const {
    block b;
    b.at = at;
    b.size = size;
    b.stored = file.substr(at, size + 5);
    b.type = static_cast<uint8_t>(file[at + size]);
    b.raw = file.substr(at, size);
    if (b.type == 4) {
      size_t p = 0;
      const uint64_t n = varint(b.raw, p);
      std::string out(n, '\0');
      EXPECT_EQ(LZ4_decompress_safe(b.raw.data() + p, out.data(), static_cast<int>(b.raw.size() - p),
                                    static_cast<int>(n)),
                static_cast<int>(n));
      b.raw = out;
    }
    return b;
  }
  // Entries of a block; index blocks store the handle with no value length.
  static kv_list block_entries(const std::string& b, bool index) {
    kv_list out;
    const uint32_t restarts = get_le<uint32_t>(b.data() + b.size() - 4);
    const size_t end = b.size() - 4 - 4 * size_t{restarts};
    std::string last;
    for (size_t p = 0; p < end;) {
      const uint64_t shared = varint(b, p), own = varint(b, p);
      const uint64_t vlen = index ? 0 : varint(b, p);
      std::string k = last.substr(0, shared) + b.substr(p, own);
      p += own;
      std::string v;
      if (index) {
        const size_t from = p;
        varint(b, p);
        varint(b, p);
        v = b.substr(from, p - from);
      } else {
        v = b.substr(p, vlen);
        p += vlen;
      }
      out.emplace_back(k, v);
      last = k;
    }
    return out;
  }
  static std::pair<uint64_t, uint64_t> handle(const std::string& v) {
    size_t p = 0;
    const uint64_t at = varint(v, p);
    return {at, varint(v, p)};
  }

  explicit parsed_table(const std::string& path) : file(file_bytes(path)) {
    footer = file.substr(file.size() - 53);
    size_t p = 1;
    const uint64_t mi_at = varint(footer, p), mi_size = varint(footer, p);
    const uint64_t ix_at = varint(footer, p), ix_size = varint(footer, p);
    metaindex = read_block(mi_at, mi_size);
    index = read_block(ix_at, ix_size);
    for (const auto& [name, h] : block_entries(metaindex.raw, false)) {
      const auto [at, size] = handle(h);
      if (name == "rocksdb.properties") {
        props = read_block(at, size);
        for (auto& [k, v] : block_entries(props.raw, false)) properties[k] = v;
      } else {
        EXPECT_EQ(name, "fullfilter.rocksdb.BuiltinBloomFilter");
        filter = read_block(at, size);
      }
    }
    for (const auto& [k, h] : block_entries(index.raw, true)) {
      const auto [at, size] = handle(h);
      data.push_back(read_block(at, size));
    }
  }
};

// A store's column families, opened with the store's own options.
struct families {
  vorn::test::temp_dir dir;
  rocksdb::DB* db = nullptr;
  std::vector<rocksdb::ColumnFamilyHandle*> cfs;
  std::shared_ptr<rocksdb::Statistics> stats = rocksdb::CreateDBStatistics();

  families() {
    rocksdb::DBOptions o = store_db_options(true);
    o.statistics = stats;
    const auto st = rocksdb::DB::Open(o, (dir.root() / "db").string(), store_column_families(), &cfs, &db);
    EXPECT_TRUE(st.ok()) << st.ToString();
  }
  ~families() {
    for (auto* h : cfs) (void)db->DestroyColumnFamilyHandle(h);
    delete db;
  }
  // The options a file writer of the family takes (as the import gives them).
  rocksdb::Options options(int cf) const {
    rocksdb::Options o = db->GetOptions(cfs[cf]);
    o.bottommost_compression = o.compression;
    return o;
  }
  std::string ours(int cf, const kv_list& kv, const std::string& name) const {
    const auto layout = table_layout::of(options(cf), cfs[cf]->GetID(), cfs[cf]->GetName());
    EXPECT_NE(layout, nullptr);
    table_writer w;
    const std::string path = dir.path(name);
    w.open(*layout, path);
    for (const auto& [k, v] : kv) w.put(k, v);
    w.finish();
    return path;
  }
  std::string theirs(int cf, const kv_list& kv, const std::string& name) const {
    rocksdb::SstFileWriter w(rocksdb::EnvOptions(), options(cf), cfs[cf], false);
    const std::string path = dir.path(name);
    EXPECT_TRUE(w.Open(path).ok());
    for (const auto& [k, v] : kv) EXPECT_TRUE(w.Put(k, v).ok());
    EXPECT_TRUE(w.Finish().ok());
    return path;
  }
};

std::string be32(uint32_t v) {
  std::string s;
  put_be32(s, v);
  return s;
}

// Edge-like keys: type, start, end, rank (11 bytes), several edges per start and per pair.
kv_list edge_entries(size_t n, uint32_t seed, size_t value_len) {
  std::mt19937 rng(seed);
  std::map<std::string, std::string> m;
  while (m.size() < n) {
    std::string k(1, '\x03');
    k += be32(rng() % (n / 4 + 1));
    k += be32(rng() % 64);
    k.push_back(static_cast<char>(rng() % 3));
    k.push_back(static_cast<char>(rng() % 256));
    std::string v(value_len ? rng() % (2 * value_len) : 0, '\0');
    for (char& c : v) c = static_cast<char>('a' + rng() % 4);
    m.emplace(std::move(k), std::move(v));
  }
  return {m.begin(), m.end()};
}

struct shape {
  const char* name;
  kv_list kv;
};

std::vector<shape> shapes() {
  std::vector<shape> out;
  out.push_back({"random edges", edge_entries(20000, 1, 9)});
  out.push_back({"empty values", edge_entries(3000, 2, 0)});
  out.push_back({"one entry", {{std::string("\x01\x00\x00\x00\x07", 5), "v"}}});
  {
    kv_list kv;  // values larger than a block, between small ones
    for (uint32_t i = 0; i < 40; ++i)
      kv.emplace_back("k" + be32(i), std::string(i % 3 == 0 ? 9000 + i * 97 : 5, static_cast<char>('a' + i % 26)));
    out.push_back({"values beyond a block", kv});
  }
  {
    kv_list kv;  // long shared prefixes, separators that cannot shorten, 0xff runs
    const std::string base(200, 'p');
    for (uint32_t i = 0; i < 3000; ++i) {
      std::string k = base + be32(i / 7) + std::string(i % 5, '\xff') + be32(i);
      kv.emplace_back(k, std::string(i % 50, 'x'));
    }
    std::sort(kv.begin(), kv.end());
    out.push_back({"long shared prefixes", kv});
  }
  {
    kv_list kv;  // each key a prefix of the next, the next going on with trailer-like bytes
    std::string k = "ab";
    for (int i = 0; i < 600; ++i) {
      kv.emplace_back(k, std::to_string(i));
      k.push_back(i % 3 == 0 ? '\x01' : '\x00');
    }
    out.push_back({"prefix chains", kv});
  }
  for (size_t fill : {4096u, 4095u, 4097u, 3687u, 3688u}) {
    // Entries of one size, so that blocks end at (and around) the block size and the point from
    // which an almost full block ends early.
    kv_list kv;
    const size_t per = 1 + 1 + 1 + 13 + 8 + 64;  // varints, key, trailer, value
    for (uint32_t i = 0; i < 3 * fill / per + 50; ++i)
      kv.emplace_back("key-" + std::string(1, 'a' + i / 1000) + be32(i) + std::string(4, 'z'),
                      std::string(64 + (i * fill) % 3, 'v'));
    out.push_back({"block boundaries", kv});
  }
  {
    kv_list kv;  // keys shorter than the edge family's prefix next to longer ones
    for (uint32_t i = 0; i < 2000; ++i) {
      std::string k = "\x02" + be32(i / 10);
      if (i % 10) k += be32(i);
      kv.emplace_back(k, "v");
    }
    out.push_back({"keys shorter than a prefix", kv});
  }
  return out;
}

struct family_case {
  int cf;
  const char* name;
  bool filter;
};
constexpr family_case FAMILIES[] = {
    {CF_EDGES, "edges (whole keys and prefixes)", true},
    {CF_NODES, "nodes (whole keys)", true},
    {CF_IDX, "idx (whole keys)", true},
    {CF_NODE_IDS, "ids (no filter)", false},
    {CF_DICT, "dictionary (no filter)", false},
};

// Every block, property and the footer of our file equal the database writer's (the session
// identity aside, which is fresh per file by design), and the database opens, verifies and reads it.
TEST(TableWriter, SameFileAsTheDatabaseWriterForEveryFamily) {
  families f;
  int n = 0;
  for (const auto& fam : FAMILIES) {
    for (const auto& sh : shapes()) {
      SCOPED_TRACE(std::string(fam.name) + ": " + sh.name);
      const std::string a = f.ours(fam.cf, sh.kv, "ours" + std::to_string(n) + ".sst");
      const std::string b = f.theirs(fam.cf, sh.kv, "theirs" + std::to_string(n) + ".sst");
      ++n;
      parsed_table x(a), y(b);
      ASSERT_EQ(x.data.size(), y.data.size());
      for (size_t i = 0; i < x.data.size(); ++i) {
        ASSERT_EQ(x.data[i].at, y.data[i].at) << "block " << i;
        ASSERT_TRUE(x.data[i].raw == y.data[i].raw) << "contents of data block " << i << " differ";
        ASSERT_TRUE(x.data[i].stored == y.data[i].stored) << "stored data block " << i << " differs";
      }
      EXPECT_TRUE(x.index.stored == y.index.stored) << "index blocks differ";
      EXPECT_TRUE(x.filter.stored == y.filter.stored) << "filter blocks differ";
      EXPECT_EQ(!x.filter.stored.empty(), fam.filter);
      auto px = x.properties, py = y.properties;
      ASSERT_EQ(px.count("rocksdb.creating.session.identity"), 1u);
      EXPECT_EQ(px["rocksdb.creating.session.identity"].size(), 20u);
      EXPECT_NE(px["rocksdb.creating.session.identity"], py["rocksdb.creating.session.identity"]);
      px.erase("rocksdb.creating.session.identity");
      py.erase("rocksdb.creating.session.identity");
      EXPECT_EQ(px, py);
      EXPECT_EQ(x.metaindex.stored, y.metaindex.stored);
      EXPECT_EQ(x.footer, y.footer);
      EXPECT_EQ(x.file.size(), y.file.size());

      rocksdb::SstFileReader r(f.options(fam.cf));
      ASSERT_TRUE(r.Open(a).ok());
      EXPECT_TRUE(r.VerifyChecksum().ok());
      std::unique_ptr<rocksdb::Iterator> it(r.NewIterator(rocksdb::ReadOptions()));
      size_t i = 0;
      for (it->SeekToFirst(); it->Valid(); it->Next(), ++i) {
        ASSERT_LT(i, sh.kv.size());
        ASSERT_EQ(it->key().ToString(), sh.kv[i].first);
        ASSERT_EQ(it->value().ToString(), sh.kv[i].second);
      }
      EXPECT_TRUE(it->status().ok());
      EXPECT_EQ(i, sh.kv.size());
      const auto tp = r.GetTableProperties();
      EXPECT_EQ(tp->num_entries, sh.kv.size());
      EXPECT_EQ(tp->column_family_name, f.cfs[fam.cf]->GetName());
      EXPECT_EQ(tp->user_collected_properties.at("rocksdb.external_sst_file.version"), std::string("\x02\0\0\0", 4));
    }
  }
}

// Through ingestion: every key is found by a point read and by a seek of its prefix, and reads of
// what is not there are answered by the filter without a data block (the reader uses our filter
// and agrees with it). Two files with blocks at the same places show that each file has its own
// place in the shared block cache.
TEST(TableWriter, IngestedFilesAnswerEveryKeyAndFilterTheAbsent) {
  families f;
  kv_list kv = edge_entries(30000, 7, 9);
  // Two files of the same shape in disjoint ranges (type 3 and type 4).
  kv_list other = kv;
  for (auto& [k, v] : other) {
    k[0] = '\x04';
    v = "o" + v.substr(std::min<size_t>(1, v.size()));
  }
  const std::string a = f.ours(CF_EDGES, kv, "a.sst");
  const std::string b = f.ours(CF_EDGES, other, "b.sst");
  rocksdb::IngestExternalFileOptions io;
  io.move_files = true;
  ASSERT_TRUE(f.db->IngestExternalFile(f.cfs[CF_EDGES], {a, b}, io).ok());

  auto* cf = f.cfs[CF_EDGES];
  for (const kv_list* set : {&kv, &other}) {
    for (const auto& [k, v] : *set) {
      std::string got;
      ASSERT_TRUE(f.db->Get(rocksdb::ReadOptions(), cf, k, &got).ok()) << "key lost";
      ASSERT_EQ(got, v);
    }
  }
  rocksdb::ReadOptions prefix_read;
  prefix_read.prefix_same_as_start = true;
  {
    std::unique_ptr<rocksdb::Iterator> it(f.db->NewIterator(prefix_read, cf));
    for (size_t i = 0; i < kv.size(); i += 7) {
      const std::string prefix = kv[i].first.substr(0, 9);
      it->Seek(prefix);
      ASSERT_TRUE(it->Valid() && it->key().starts_with(prefix)) << "prefix lost";
    }
  }

  f.stats->Reset();
  size_t absent = 0;
  std::mt19937 rng(99);
  for (int i = 0; i < 5000; ++i) {
    std::string k = kv[rng() % kv.size()].first;
    k[9] = '\x05';  // a rank byte no key has
    std::string got;
    ASSERT_TRUE(f.db->Get(rocksdb::ReadOptions(), cf, k, &got).IsNotFound());
    ++absent;
  }
  const uint64_t useful = f.stats->getTickerCount(rocksdb::BLOOM_FILTER_USEFUL);
  EXPECT_GT(useful, absent * 9 / 10) << "point reads of absent keys not filtered";

  f.stats->Reset();
  size_t absent_prefixes = 0;
  {
    std::unique_ptr<rocksdb::Iterator> it(f.db->NewIterator(prefix_read, cf));
    for (int i = 0; i < 5000; ++i) {
      std::string p = kv[rng() % kv.size()].first.substr(0, 9);
      p[5] = '\x7f';  // an end no edge has
      it->Seek(p);
      ASSERT_FALSE(it->Valid() && it->key().starts_with(p));
      ++absent_prefixes;
    }
  }
  const uint64_t checked = f.stats->getTickerCount(rocksdb::BLOOM_FILTER_PREFIX_CHECKED);
  const uint64_t prefix_useful = f.stats->getTickerCount(rocksdb::BLOOM_FILTER_PREFIX_USEFUL);
  EXPECT_GE(checked, absent_prefixes);
  EXPECT_GT(prefix_useful, checked * 9 / 10) << "seeks of absent prefixes not filtered";
}

// A block compressed on its own from a cleared compressor, as every data block must be.
std::string lz4_alone(const std::string& raw, int acceleration) {
  LZ4_stream_t s;
  LZ4_initStream(&s, sizeof(s));
  std::string out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))), '\0');
  const int n = LZ4_compress_fast_continue(&s, raw.data(), out.data(), static_cast<int>(raw.size()),
                                           static_cast<int>(out.size()), acceleration);
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

// Values of mixed kinds and sizes between min_len and max_len: random bytes, text of a few words,
// runs and short periods, and again a value from shortly before (which sits in the block before or
// in the same one), so that one block's bytes recur in the next.
kv_list mixed_entries(size_t n, uint32_t seed, size_t min_len, size_t max_len) {
  static const char* const words[] = {"node",  "edge", "weight", "person", "the", "of", "a",    "graph",
                                      "knows", "1969", "-",      "score",  "\n",  ",",  "0.25", "name"};
  std::mt19937 rng(seed);
  kv_list kv;
  for (uint32_t i = 0; i < n; ++i) {
    // Mostly small values (several to a block), now and then one of several blocks.
    size_t len = min_len + rng() % (max_len - min_len + 1);
    if (rng() % 4 != 0) len = min_len + (len - min_len) / 64;
    std::string v;
    switch (rng() % 5) {
      case 0:
        for (v.resize(len); char& c : v) c = static_cast<char>(rng());
        break;
      case 1:
        while (v.size() < len) v += words[rng() % std::size(words)];
        v.resize(len);
        break;
      case 2: {
        const size_t period = 1 + rng() % 7;
        for (size_t j = 0; j < len; ++j) v.push_back(static_cast<char>('a' + (j % period) * (rng() % 3 == 0 ? 0 : 1)));
        break;
      }
      default:
        v = kv.empty() ? std::string(len, 'r') : kv[kv.size() - 1 - rng() % std::min<size_t>(kv.size(), 6)].second;
    }
    kv.emplace_back("v" + be32(i), std::move(v));
  }
  return kv;
}

// Each data block is compressed on its own: its stored bytes are those of a cleared compressor,
// whatever the blocks and files the writer compressed before (one writer goes from file to file),
// and a block is kept uncompressed exactly when the cleared compressor saves less than an eighth.
TEST(TableWriter, EveryBlockIsCompressedAsIfAlone) {
  families f;
  const auto layout = table_layout::of(f.options(CF_NODES), 5, "nodes");
  ASSERT_NE(layout, nullptr);
  ASSERT_TRUE(layout->lz4);
  table_layout faster = *layout;
  faster.lz4_acceleration = 4;
  struct file_case {
    const char* name;
    kv_list kv;
  };
  std::vector<file_case> cases = {
      {"mixed kinds and sizes", mixed_entries(3000, 1, 0, 70000)},
      {"tiny values", mixed_entries(4000, 2, 0, 40)},
      {"values about a block", mixed_entries(600, 3, 3000, 4200)},
      {"values beyond the compressor's window", mixed_entries(80, 4, 60000, 200000)},
      // Some 17,000 blocks in one file, over a gigabyte of a compressor's positions if it counted
      // on from block to block.
      {"a long file", mixed_entries(17000, 5, 3700, 4000)},
      {"mixed again, after all of those", mixed_entries(3000, 6, 0, 70000)},
  };
  {
    // Values holding the bytes a block starts with (an entry's head and the key's first byte: no
    // shared bytes, 13 key bytes, 40 value bytes, 'v') followed by another byte than the key's
    // next: a cleared compressor matches such four bytes against the block's very first position.
    file_case c{"the block's first bytes again, then others", {}};
    for (uint32_t i = 0; i < 3000; ++i) {
      std::string v(40, static_cast<char>('a' + i % 26));
      v.replace(8 + i % 20, 5, std::string("\x00\x0d\x28v", 4) + static_cast<char>('A' + i % 50));
      c.kv.emplace_back("v" + be32(i), v);
    }
    cases.push_back(std::move(c));
  }
  size_t compressed = 0, plain = 0;
  const table_layout* const layouts[] = {layout.get(), &faster};
  for (const table_layout* l : layouts) {
    table_writer w;  // one writer for every file, as a worker keeps it
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", acceleration " + std::to_string(l->lz4_acceleration));
      const std::string path = f.dir.path("alone" + std::to_string(n++) + ".sst");
      w.open(*l, path);
      for (const auto& [k, v] : c.kv) w.put(k, v);
      w.finish();
      const parsed_table t(path);
      for (size_t i = 0; i < t.data.size(); ++i) {
        const auto& b = t.data[i];
        const std::string alone = lz4_alone(b.raw, l->lz4_acceleration);
        std::string head;  // the block's length, as a varint
        for (uint64_t v = b.raw.size(); head.empty() || v; v >>= 7)
          head.push_back(static_cast<char>((v & 0x7f) | (v >= 0x80 ? 0x80 : 0)));
        const std::string body = b.stored.substr(0, b.size);
        if (b.type == 4) {
          ++compressed;
          ASSERT_TRUE(body == head + alone)
              << "data block " << i << " of " << t.data.size() << " (" << b.raw.size() << " bytes) compressed to "
              << body.size() << " bytes, alone to " << head.size() + alone.size();
        } else {
          ++plain;
          ASSERT_EQ(b.type, 0) << "data block " << i;
          ASSERT_TRUE(body == b.raw) << "data block " << i;
          ASSERT_GE(head.size() + alone.size(), b.raw.size() - b.raw.size() / 8) << "data block " << i;
        }
      }
      std::filesystem::remove(path);
    }
  }
  EXPECT_GT(compressed, 1000u);
  EXPECT_GT(plain, 100u);  // blocks of mostly random bytes
}

TEST(TableWriter, RefusesWhatItCannotWrite) {
  families f;
  struct tweak {
    const char* name;
    void (*apply)(rocksdb::Options&);
  };
  const tweak tweaks[] = {
      {"zstd", [](rocksdb::Options& o) { o.bottommost_compression = rocksdb::kZSTD; }},
      {"dictionary", [](rocksdb::Options& o) { o.compression_opts.max_dict_bytes = 1 << 14; }},
      {"format 4",
       [](rocksdb::Options& o) {
         rocksdb::BlockBasedTableOptions t = *o.table_factory->GetOptions<rocksdb::BlockBasedTableOptions>();
         t.format_version = 4;
         o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
       }},
      {"crc32c",
       [](rocksdb::Options& o) {
         rocksdb::BlockBasedTableOptions t = *o.table_factory->GetOptions<rocksdb::BlockBasedTableOptions>();
         t.checksum = rocksdb::kCRC32c;
         o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
       }},
      {"ribbon filter",
       [](rocksdb::Options& o) {
         rocksdb::BlockBasedTableOptions t = *o.table_factory->GetOptions<rocksdb::BlockBasedTableOptions>();
         t.filter_policy.reset(rocksdb::NewRibbonFilterPolicy(10));
         o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
       }},
      {"partitioned",
       [](rocksdb::Options& o) {
         rocksdb::BlockBasedTableOptions t = *o.table_factory->GetOptions<rocksdb::BlockBasedTableOptions>();
         t.partition_filters = true;
         t.index_type = rocksdb::BlockBasedTableOptions::kTwoLevelIndexSearch;
         o.table_factory.reset(rocksdb::NewBlockBasedTableFactory(t));
       }},
      {"capped prefix", [](rocksdb::Options& o) { o.prefix_extractor.reset(rocksdb::NewCappedPrefixTransform(9)); }},
      {"reverse order", [](rocksdb::Options& o) { o.comparator = rocksdb::ReverseBytewiseComparator(); }},
  };
  ASSERT_NE(table_layout::of(f.options(CF_EDGES), 1, "e"), nullptr);
  for (const auto& t : tweaks) {
    rocksdb::Options o = f.options(CF_EDGES);
    t.apply(o);
    EXPECT_EQ(table_layout::of(o, 1, "e"), nullptr) << t.name;
  }
}

TEST(TableWriter, FailuresNameTheFile) {
  families f;
  const auto layout = table_layout::of(f.options(CF_NODES), 5, "nodes");
  ASSERT_NE(layout, nullptr);
  table_writer w;
  const std::string missing = f.dir.path("no-such-dir/x.sst");
  try {
    w.open(*layout, missing);
    FAIL() << "opened a file in a missing directory";
  } catch (const vorn_exception& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  const std::string path = f.dir.path("order.sst");
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"b", "a"}, {"b", "b"}, {"ba", "b"}}) {
    w.open(*layout, path);
    w.put(first, "1");
    EXPECT_THROW(w.put(second, "2"), vorn_exception) << first << " then " << second;
    w.abandon();
  }
  w.open(*layout, path);
  EXPECT_THROW(w.finish(), vorn_exception);  // a table file holds at least one entry
  // The writer goes on with the next file after a failed one.
  w.open(*layout, path);
  w.put("a", "1");
  w.finish();
  rocksdb::SstFileReader r(f.options(CF_NODES));
  ASSERT_TRUE(r.Open(path).ok());
  EXPECT_TRUE(r.VerifyChecksum().ok());
}

}  // namespace
}  // namespace vorn::graph::storage::detail
