// The memory-image byte stream: a round trip reproduces every table byte for byte, and a damaged or
// foreign stream is refused with S_FILE_CONTENT_ERROR (91) before anything is allocated from its
// lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "bedrock/vorn_exception.h"
#include "graph/inmem-db/src/v2/image/image_format.h"

namespace vorn::test::image_format_test {
namespace {

using namespace vorn::graph;
using namespace vorn::graph::memdb::v2;
namespace image = vorn::graph::memdb::v2::image;

constexpr uint32_t kNodeWidth = 9, kEdgeWidth = 11;

struct bytes_writer : storage::snapshot_writer {
  std::string bytes;
  void write(const void* p, size_t n) override { bytes.append(static_cast<const char*>(p), n); }
  uint64_t size() const override { return bytes.size(); }
};

// Serves a byte string; reading past its end throws as a storage reader does. A mapping reader hands
// the whole string out as one block instead, and answers `checksum` when asked to verify it.
struct bytes_reader : storage::snapshot_reader {
  std::string bytes;
  size_t pos = 0;
  storage::image_header h;
  bool mapping = false;
  STATUS_ENUM checksum = S_OK;
  explicit bytes_reader(std::string b, bool map = false) : bytes(std::move(b)), mapping(map) {
    h.payload_length = bytes.size();
  }
  const char* map() override { return mapping ? bytes.data() : nullptr; }
  STATUS_ENUM verify() override { return checksum; }
  void read(void* d, size_t n) override {
    if (n > bytes.size() - pos) throw vorn_exception(S_FILE_CONTENT_ERROR, "short read");
    std::memcpy(d, bytes.data() + pos, n);
    pos += n;
  }
  bool has_more() override { return pos < bytes.size(); }
  void close() override {}
  const storage::image_header& header() const override { return h; }
};

// A small graph of n nodes with random edges, adjacency lists, and optional black list and tags.
struct source {
  image::tables t{kNodeWidth, kEdgeWidth};
  std::vector<uint8_t> black;
  std::vector<std::vector<int>> tags;
  bool with_black = false, with_tags = false;

  // hub: every edge starts at node 0 (one long row).
  source(size_t n, size_t edges, bool adj, bool b, bool tg, uint32_t seed, bool hub = false)
      : with_black(b), with_tags(tg) {
    std::mt19937 rng(seed);
    t.nodes.resize(n);
    for (size_t i = 0; i < n; ++i)
      for (uint32_t k = 0; k < kNodeWidth; ++k) t.nodes.record(i)[k] = static_cast<uint8_t>(k == 0 ? i % 3 : rng());
    t.out_table.rows.resize(n);
    t.in_table.rows.resize(n);
    if (adj) t.adj.resize(n);
    for (size_t k = 0; k < edges && n; ++k) {
      const uint32_t s = hub ? 0 : rng() % n, e = rng() % n;
      uint8_t slot[kEdgeWidth - 7];
      for (auto& x : slot) x = static_cast<uint8_t>(rng());
      auto put = [&](vorn::global::rel_table& tab, uint32_t at, uint32_t other) {
        auto& row = tab.rows[at];
        row.resize(row.size() + kEdgeWidth);
        vorn::global::rel_entity_ref::write(reinterpret_cast<uint8_t*>(row.data()) + row.size() - kEdgeWidth,
                                            kEdgeWidth, 1, static_cast<uint16_t>(k), other, slot);
      };
      put(t.out_table, s, e | NODE_ID_FLAG);
      put(t.in_table, e, s);
      if (adj) {
        t.adj[s].push_back(e | NODE_ID_FLAG);
        t.adj[e].push_back(s);
      }
    }
    if (b) black.assign((n + 7) / 8, 0xA5);
    if (tg) {
      tags.resize(n);
      for (size_t i = 0; i < n; i += 2) tags[i] = {static_cast<int>(i), -7};
    }
  }
  std::string write() const {
    bytes_writer w;
    image::write_image(w, image::tables_view{t.adj, t.nodes, t.out_table, t.in_table, with_black ? &black : nullptr,
                                             with_tags ? &tags : nullptr},
                       nullptr);
    return w.bytes;
  }
};

// Every read runs through both ways a reader can serve the payload.
enum class serve { stream, map };
constexpr serve kServes[] = {serve::stream, serve::map};

STATUS_ENUM read(const std::string& bytes, image::tables& out, std::string* why = nullptr, serve how = serve::stream) {
  bytes_reader r(bytes, how == serve::map);
  std::string w;
  const STATUS_ENUM s = image::read_image(r, bytes.size(), out, w);
  if (why) *why = w;
  return s;
}

TEST(ImageFormat, RoundTripReproducesEveryTableByteForByte) {
  struct tc {
    const char* name;
    size_t nodes, edges;
    bool adj, black, tags, hub;
  };
  // Blocks of every size class pass the writer's buffer: small ones, and tables and rows between
  // half a buffer and a whole one (written straight through after what was buffered before them)
  // or beyond.
  const tc cases[] = {
      {"empty graph", 0, 0, false, false, false, false},
      {"nodes, no edges", 5, 0, true, false, false, false},
      {"no adjacency table", 40, 120, false, false, false, false},
      {"black list only", 40, 120, true, true, false, false},
      {"tags only", 40, 120, true, false, true, false},
      {"everything", 300, 2000, true, true, true, false},
      {"node table of 0.7 MiB", 80000, 10, true, false, false, false},
      {"node table of 1.3 MiB", 150000, 10, true, true, true, false},
      {"one row of 0.6 MiB and its adjacency list", 100, 60000, true, false, false, true},
      {"one row of 9 MiB", 10, 860000, false, false, false, true},
      {"rows copied in several blocks", 9000, 30000, true, false, false, false},
  };
  for (const auto& c : cases) {
    for (serve how : kServes) {
      SCOPED_TRACE(std::string(c.name) + (how == serve::map ? " (mapped)" : " (streamed)"));
      source src(c.nodes, c.edges, c.adj, c.black, c.tags, 7, c.hub);
      image::tables got(kNodeWidth, kEdgeWidth);
      ASSERT_EQ(read(src.write(), got, nullptr, how), S_OK);
      EXPECT_EQ(got.nodes.bytes(), src.t.nodes.bytes());
      EXPECT_EQ(got.out_table.rows, src.t.out_table.rows);
      EXPECT_EQ(got.in_table.rows, src.t.in_table.rows);
      for (const auto* t : {&got.out_table, &got.in_table}) {
        for (const auto& row : t->rows) ASSERT_EQ(row.in_arena(), !row.empty()) << "rows are carved from one arena";
      }
      EXPECT_EQ(got.adj, src.t.adj);
      ASSERT_EQ(got.black != nullptr, c.black);
      if (c.black) {
        EXPECT_EQ(*got.black, src.black);
      }
      ASSERT_EQ(got.tags != nullptr, c.tags);
      if (c.tags) {
        EXPECT_EQ(*got.tags, src.tags);
      }
    }
  }
}

TEST(ImageFormat, EmptyGraphIsHeaderPlusFourZeroCounts) {
  source src(0, 0, false, false, false, 1);
  EXPECT_EQ(src.write().size(), image::HEADER_SIZE + 32);
}

TEST(ImageFormat, EveryTruncationIsRefused) {
  const std::string full = source(6, 10, true, true, true, 3).write();
  for (size_t len = 0; len < full.size(); ++len)
    for (serve how : kServes) {
      image::tables got(kNodeWidth, kEdgeWidth);
      ASSERT_EQ(read(full.substr(0, len), got, nullptr, how), S_FILE_CONTENT_ERROR) << "prefix of " << len << " bytes";
    }
}

// Offsets inside the header.
constexpr size_t kVersion = 8, kFlags = 12, kNodeW = 16, kEdgeW = 20, kAdjN = 24, kNodesN = 32, kOutN = 40;

void put_u64(std::string& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
void put_u32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(ImageFormat, DamagedOrForeignImagesAreRefused) {
  // Layout of the source below: header, adj (2 lists of 0 entries: 8 + 2x8 bytes), node (8 + 2x9),
  // rel (8 + row 0: 8 + 11, row 1: 8), rel rev (8 + row 0: 8, row 1: 8 + 11), no optional section.
  image::tables t(kNodeWidth, kEdgeWidth);
  t.adj.resize(2);
  t.nodes.resize(2);
  t.out_table.rows.resize(2);
  t.in_table.rows.resize(2);
  t.out_table.rows[0].resize(kEdgeWidth);
  vorn::global::rel_entity_ref::write(reinterpret_cast<uint8_t*>(t.out_table.rows[0].data()), kEdgeWidth, 0, 0,
                                      1 | NODE_ID_FLAG, nullptr);
  t.in_table.rows[1].resize(kEdgeWidth);
  vorn::global::rel_entity_ref::write(reinterpret_cast<uint8_t*>(t.in_table.rows[1].data()), kEdgeWidth, 0, 0, 0,
                                      nullptr);
  bytes_writer w;
  image::write_image(w, image::tables_view{t.adj, t.nodes, t.out_table, t.in_table, nullptr, nullptr}, nullptr);
  const std::string good = w.bytes;
  const size_t adj_at = image::HEADER_SIZE, node_at = adj_at + 8 + 16, rel_at = node_at + 8 + 18;
  const size_t row0_len = rel_at + 8, row0_rec = row0_len + 8, rev_at = row0_rec + kEdgeWidth + 8;
  const size_t rev_row1_rec = rev_at + 8 + 8 + 8;
  {
    image::tables ok(kNodeWidth, kEdgeWidth);
    ASSERT_EQ(read(good, ok), S_OK);
  }
  struct tc {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const tc cases[] = {
      {"wrong magic", [](std::string& b) { b[0] = 'X'; }},
      {"unknown format version", [](std::string& b) { put_u32(b, kVersion, 2); }},
      {"unknown flag", [](std::string& b) { put_u32(b, kFlags, 4); }},
      {"node width of another graph", [](std::string& b) { put_u32(b, kNodeW, kNodeWidth + 1); }},
      {"edge width of another graph", [](std::string& b) { put_u32(b, kEdgeW, kEdgeWidth - 1); }},
      {"header counts disagree with the sections", [](std::string& b) { put_u64(b, kNodesN, 3); }},
      {"out and in row counts differ", [](std::string& b) { put_u64(b, kOutN, 3); }},
      {"huge adjacency list count", [&](std::string& b) { put_u64(b, kAdjN, ~0ull / 2); put_u64(b, adj_at, ~0ull / 2); }},
      {"huge adjacency list", [&](std::string& b) { put_u64(b, adj_at + 8, uint64_t{1} << 40); }},
      {"huge node count", [&](std::string& b) { put_u64(b, kNodesN, uint64_t{1} << 60); put_u64(b, node_at, uint64_t{1} << 60); }},
      {"huge row length", [&](std::string& b) { put_u64(b, row0_len, uint64_t{1} << 50); }},
      {"row length not whole records", [&](std::string& b) { put_u64(b, row0_len, kEdgeWidth - 1); }},
      {"out-record names no node", [&](std::string& b) { put_u32(b, row0_rec + 3, 2 | NODE_ID_FLAG); }},
      {"out-record without the out flag", [&](std::string& b) { put_u32(b, row0_rec + 3, 1); }},
      {"in-record with the out flag", [&](std::string& b) { put_u32(b, rev_row1_rec + 3, NODE_ID_FLAG); }},
      {"bytes after the last section", [](std::string& b) { b.append(8, '\0'); }},
      {"section the header does not announce",
       [](std::string& b) {
         const uint64_t n = 5;
         b.append(reinterpret_cast<const char*>(&n), 8);
         b.append("black");
         b.append(8, '\0');
       }},
      {"announced section missing", [](std::string& b) { put_u32(b, kFlags, image::FLAG_TAG); }},
  };
  for (const auto& c : cases)
    for (serve how : kServes) {
      SCOPED_TRACE(std::string(c.name) + (how == serve::map ? " (mapped)" : " (streamed)"));
      std::string bad = good;
      c.damage(bad);
      image::tables got(kNodeWidth, kEdgeWidth);
      std::string why;
      EXPECT_EQ(read(bad, got, &why, how), S_FILE_CONTENT_ERROR);
      EXPECT_FALSE(why.empty());
    }
}

// A mapped payload that parses but fails its checksum is refused all the same.
TEST(ImageFormat, MappedPayloadFailingItsChecksumIsRefused) {
  bytes_reader r(source(50, 200, true, true, true, 4).write(), true);
  r.checksum = S_FILE_CONTENT_ERROR;
  image::tables got(kNodeWidth, kEdgeWidth);
  std::string why;
  EXPECT_EQ(image::read_image(r, r.bytes.size(), got, why), S_FILE_CONTENT_ERROR);
  EXPECT_EQ(why, "checksum mismatch");
}

// Tables of no width (as an image read ahead of its graph uses) take the widths the image names;
// a header naming width 0 is refused.
TEST(ImageFormat, TablesOfNoWidthTakeTheImagesWidths) {
  source src(30, 90, true, true, false, 8);
  const std::string bytes = src.write();
  image::tables got(0, 0);
  ASSERT_EQ(read(bytes, got, nullptr, serve::map), S_OK);
  EXPECT_EQ(got.nodes.width(), kNodeWidth);
  EXPECT_EQ(got.in_table.width, kEdgeWidth);
  EXPECT_EQ(got.nodes.bytes(), src.t.nodes.bytes());
  EXPECT_EQ(got.out_table.rows, src.t.out_table.rows);
  EXPECT_EQ(got.in_table.rows, src.t.in_table.rows);
  for (size_t at : {size_t{16}, size_t{20}}) {
    std::string bad = bytes;
    std::memset(bad.data() + at, 0, 4);
    image::tables none(0, 0);
    std::string why;
    EXPECT_EQ(read(bad, none, &why), S_FILE_CONTENT_ERROR) << at;
    EXPECT_EQ(why, "header: record width 0");
  }
}

TEST(ImageFormat, AdjacencyEntryNamingNoNodeIsRefused) {
  source src(4, 6, true, false, false, 5);
  src.t.adj[2].push_back(4 | NODE_ID_FLAG);
  image::tables got(kNodeWidth, kEdgeWidth);
  EXPECT_EQ(read(src.write(), got), S_FILE_CONTENT_ERROR);
}

// Faults inside the rows are found wherever they are: in the first or the last row of a table whose
// rows are copied in several blocks on different workers, in either table.
TEST(ImageFormat, FaultsInAnyRowOfEitherTableAreRefused) {
  struct fault {
    const char* name;
    const char* why;
    bool partial;  // a trailing byte that is no whole record, or a record naming no node
  };
  for (const fault& f : {fault{"record naming no node", "edge record names no node", false},
                         fault{"partial record", "list length is not whole records", true}}) {
    for (bool out : {true, false}) {
      for (size_t victim : {size_t{0}, size_t{4999}}) {
        SCOPED_TRACE(std::string(f.name) + " in " + (out ? "out" : "in") + "-row " + std::to_string(victim));
        source src(5000, 20000, false, false, false, 11);
        auto& row = (out ? src.t.out_table : src.t.in_table).rows[victim];
        if (f.partial) {
          row.resize(row.size() + 1);
        } else {
          row.resize(row.size() + kEdgeWidth);
          vorn::global::rel_entity_ref::write(reinterpret_cast<uint8_t*>(row.data()) + row.size() - kEdgeWidth,
                                              kEdgeWidth, 1, 0, out ? (5000 | NODE_ID_FLAG) : 5000, nullptr);
        }
        for (serve how : kServes) {
          image::tables got(kNodeWidth, kEdgeWidth);
          std::string why;
          EXPECT_EQ(read(src.write(), got, &why, how), S_FILE_CONTENT_ERROR);
          EXPECT_EQ(why, std::string(out ? "rel table" : "rel rev table") + ": " + f.why);
        }
      }
    }
  }
}

TEST(ImageFormat, ReaderExceptionsPassThrough) {
  // A storage whose payload is shorter than it claims: its own read error reaches the caller.
  const std::string full = source(3, 3, false, false, false, 9).write();
  bytes_reader r(full.substr(0, full.size() - 4));
  image::tables got(kNodeWidth, kEdgeWidth);
  std::string why;
  EXPECT_THROW((void)image::read_image(r, full.size(), got, why), vorn_exception);
}

}  // namespace
}  // namespace vorn::test::image_format_test
