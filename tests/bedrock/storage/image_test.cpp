// Memory images: the round trip, the file format's checks (header, size, checksum, trailer), the
// atomic write (a crash before the rename leaves the old image), which images are kept, the choice
// of the current image when a store opens, and the checksum itself (CRC-32C: published check values,
// the instruction and the table agreeing on every length and alignment, blocks in parts, the join of
// two blocks' checksums).
#include <fstream>
#include <random>

#include "bedrock/src/storage/checksum.h"
#include "bedrock/src/storage/fault.h"
#include "bedrock/src/storage/image_file.h"
#include "tests/bedrock/storage/storage_fixture.h"

namespace vorn::graph::storage::testing::image_test {
namespace {
namespace fs = std::filesystem;

using image_test = store_test;

// The payload of an empty graph: four zero counts (adjacency lists, nodes, out rows, in rows), each
// followed by its empty array, which an empty container hands over as a null pointer.
std::function<void(snapshot_writer&)> empty_graph_writer() {
  return [](snapshot_writer& w) {
    for (int i = 0; i < 4; ++i) {
      uint64_t zero = 0;
      w.write(&zero, sizeof zero);
      w.write(nullptr, 0);
    }
  };
}

std::function<void(snapshot_writer&)> bytes_writer(const std::string& payload) {
  return [payload](snapshot_writer& w) {
    // Mixed chunk sizes: small ones through the buffer, a large one straight to the file.
    size_t pos = 0;
    for (size_t n : {size_t{1}, size_t{7}, size_t{5} << 20, size_t{100}}) {
      n = std::min(n, payload.size() - pos);
      w.write(payload.data() + pos, n);
      pos += n;
      if (w.size() != pos) throw vorn_exception(S_UNKNOWN, "size() disagrees");
    }
    w.write(payload.data() + pos, payload.size() - pos);
  };
}

std::string read_all(snapshot_reader& r, size_t chunk) {
  std::string out;
  std::vector<char> buf(chunk);
  while (r.has_more()) {
    size_t n = std::min<uint64_t>(chunk, r.header().payload_length - out.size());
    r.read(buf.data(), n);
    out.append(buf.data(), n);
  }
  return out;
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::vector<std::string> snapshot_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& de : fs::directory_iterator(dir)) names.push_back(de.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(image_test, EmptyGraphRoundTripIs32PayloadBytes) {
  auto& s = store();
  set_widths(s, 24, 16);
  uint64_t v = 77;
  EXPECT_EQ(s.get_log_version(v), S_NOT_FOUND);
  EXPECT_EQ(v, 77u);
  ASSERT_EQ(s.write_memory_image(empty_graph_writer(), 1, 1), S_OK);
  ASSERT_EQ(s.get_log_version(v), S_OK);
  EXPECT_EQ(v, 1u);
  std::string path;
  ASSERT_EQ(s.find_memory_image(1, path), S_OK);
  EXPECT_EQ(fs::file_size(path), image::HEADER_SIZE + 32 + image::TRAILER_SIZE);
  EXPECT_EQ(s.find_memory_image(2, path), S_NOT_FOUND);

  std::unique_ptr<snapshot_reader> r;
  ASSERT_EQ(s.open_memory_image_reader(r, 1), S_OK);
  EXPECT_EQ(r->header().version, 1u);
  EXPECT_EQ(r->header().payload_length, 32u);
  EXPECT_EQ(r->header().node_width, 24);
  EXPECT_EQ(r->header().edge_width, 16);
  uint64_t counts[4] = {1, 1, 1, 1};
  ASSERT_TRUE(r->has_more());
  r->read(counts, sizeof counts);
  EXPECT_FALSE(r->has_more());
  EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 0u);
  uint8_t extra;
  EXPECT_THROW(r->read(&extra, 1), vorn_exception);
  r->close();
  EXPECT_EQ(s.open_memory_image_reader(r, 2), S_NOT_FOUND);
}

TEST_F(image_test, LargePayloadRoundTripsWithAnyReadChunking) {
  auto& s = store();
  const std::string payload = random_bytes((9u << 20) + 13, 1);
  ASSERT_EQ(s.write_memory_image(bytes_writer(payload), 5, 1), S_OK);
  for (size_t chunk : {size_t{3}, size_t{4096}, size_t{3} << 20}) {
    std::unique_ptr<snapshot_reader> r;
    ASSERT_EQ(s.open_memory_image_reader(r, 5), S_OK);
    EXPECT_EQ(read_all(*r, chunk), payload) << chunk;
  }
  // Mapped whole: the same bytes, the checksum (taken in pieces on the workers) agrees.
  std::unique_ptr<snapshot_reader> r;
  ASSERT_EQ(s.open_memory_image_reader(r, 5), S_OK);
  const char* p = r->map();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, payload.size()), payload);
  EXPECT_EQ(r->verify(), S_OK);
  r->close();
  EXPECT_EQ(r->map(), nullptr) << "a closed reader maps nothing";
}

struct damage_case {
  const char* what;
  std::function<void(const fs::path&)> damage;
  S open_status;  // 0: opens, and reading to the end throws S_FILE_CONTENT_ERROR (91)
};

TEST_F(image_test, DamagedFilesAreRefusedAtOpenOrAtTheLastByte) {
  const std::string payload = random_bytes(100000, 2);
  auto flip = [](const fs::path& p, uint64_t off) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(off));
    char c;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(off));
    f.put(static_cast<char>(c ^ 0x40));
  };
  const uint64_t size = image::HEADER_SIZE + payload.size() + image::TRAILER_SIZE;
  const std::vector<damage_case> cases = {
      {"payload byte", [&](const fs::path& p) { flip(p, image::HEADER_SIZE + 5000); }, S_OK},
      {"checksum", [&](const fs::path& p) { flip(p, size - image::TRAILER_SIZE); }, S_OK},
      {"trailer magic", [&](const fs::path& p) { flip(p, size - 1); }, S_OK},
      {"header magic", [&](const fs::path& p) { flip(p, 0); }, S_MAIN_FILES_ARE_DAMAGED},
      {"version field", [&](const fs::path& p) { flip(p, 8); }, S_MAIN_FILES_ARE_DAMAGED},
      {"length field", [&](const fs::path& p) { flip(p, 24); }, S_MAIN_FILES_ARE_DAMAGED},
      {"truncated", [&](const fs::path& p) { fs::resize_file(p, size - 1); }, S_MAIN_FILES_ARE_DAMAGED},
      {"extended", [&](const fs::path& p) { fs::resize_file(p, size + 1); }, S_MAIN_FILES_ARE_DAMAGED},
      {"shorter than a header", [&](const fs::path& p) { fs::resize_file(p, 10); }, S_MAIN_FILES_ARE_DAMAGED},
  };
  auto& s = store();
  uint64_t version = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(s.write_memory_image(bytes_writer(payload), version, 1), S_OK);
    std::string path;
    ASSERT_EQ(s.find_memory_image(version, path), S_OK);
    c.damage(path);
    std::unique_ptr<snapshot_reader> r;
    ASSERT_EQ(s.open_memory_image_reader(r, version), c.open_status);
    if (c.open_status == S_OK) {
      std::string got(payload.size() - 1, '\0');
      r->read(got.data(), got.size());  // everything before the last byte reads
      char last;
      try {
        r->read(&last, 1);
        ADD_FAILURE() << "damage not detected";
      } catch (const vorn_exception& e) {
        EXPECT_EQ(e.status(), S_FILE_CONTENT_ERROR);
      }
      // Mapped, the same damage is found by verify.
      ASSERT_EQ(s.open_memory_image_reader(r, version), S_OK);
      ASSERT_NE(r->map(), nullptr);
      EXPECT_EQ(r->verify(), S_FILE_CONTENT_ERROR);
    }
    ++version;
  }
  // An image renamed to another version is not that version.
  std::string path;
  ASSERT_EQ(s.write_memory_image(empty_graph_writer(), 100, 1), S_OK);
  ASSERT_EQ(s.find_memory_image(100, path), S_OK);
  fs::rename(path, fs::path(path).parent_path() / "101.snp");
  std::unique_ptr<snapshot_reader> r;
  EXPECT_EQ(s.open_memory_image_reader(r, 101), S_MAIN_FILES_ARE_DAMAGED);
}

TEST_F(image_test, CrashBeforeTheRenameLeavesTheOldImage) {
  ASSERT_EQ(store().write_memory_image(bytes_writer("old image"), 1, 1), S_OK);
  fault::arm(fault::image_before_rename);
  EXPECT_EQ(store().write_memory_image(bytes_writer("new image"), 2, 1), S_STORAGE_ERROR);
  const fs::path snap = dir_ / "g" / "snapshot";
  auto files = snapshot_files(snap);
  ASSERT_EQ(files.size(), 2u);  // the old image and the complete but unrenamed new one
  EXPECT_EQ(files[1], "1.snp");
  EXPECT_EQ(files[0].rfind(".tmp-2-", 0), 0u);

  restart();  // the process died: the store opens again
  auto& s = store();
  EXPECT_EQ(snapshot_files(snap), std::vector<std::string>{"1.snp"});
  uint64_t v = 0;
  ASSERT_EQ(s.get_log_version(v), S_OK);
  EXPECT_EQ(v, 1u);
  std::unique_ptr<snapshot_reader> r;
  ASSERT_EQ(s.open_memory_image_reader(r, 1), S_OK);
  EXPECT_EQ(read_all(*r, 64), "old image");
}

TEST_F(image_test, FailingWriterPropagatesAndChangesNothing) {
  auto& s = store();
  ASSERT_EQ(s.write_memory_image(bytes_writer("kept"), 1, 1), S_OK);
  auto throwing = [](snapshot_writer& w) {
    w.write("partial", 7);
    throw vorn_exception(S_BUFFER_ERROR, "graph changed under the writer");
  };
  try {
    (void)s.write_memory_image(throwing, 2, 1);  // throws
    ADD_FAILURE() << "no exception";
  } catch (const vorn_exception& e) {
    EXPECT_EQ(e.status(), S_BUFFER_ERROR);
  }
  EXPECT_EQ(snapshot_files(dir_ / "g" / "snapshot"), std::vector<std::string>{"1.snp"});
  uint64_t v = 0;
  ASSERT_EQ(s.get_log_version(v), S_OK);
  EXPECT_EQ(v, 1u);
}

TEST_F(image_test, TheCurrentAndThePreviousImageAreKept) {
  auto& s = store();
  for (uint64_t v : {1, 2, 3}) ASSERT_EQ(s.write_memory_image(empty_graph_writer(), v, 1), S_OK);
  const fs::path snap = dir_ / "g" / "snapshot";
  EXPECT_EQ(snapshot_files(snap), (std::vector<std::string>{"2.snp", "3.snp"}));
  // Without the flag the log version stays: the current image is kept beside the new one.
  ASSERT_EQ(s.write_memory_image(empty_graph_writer(), 9, 0), S_OK);
  EXPECT_EQ(snapshot_files(snap), (std::vector<std::string>{"3.snp", "9.snp"}));
  uint64_t v = 0;
  ASSERT_EQ(s.get_log_version(v), S_OK);
  EXPECT_EQ(v, 3u);
}

TEST_F(image_test, OpenFallsBackToTheNewestImagePresent) {
  ASSERT_EQ(store().write_memory_image(bytes_writer("four"), 4, 1), S_OK);
  ASSERT_EQ(store().write_memory_image(bytes_writer("seven"), 7, 1), S_OK);
  const fs::path snap = dir_ / "g" / "snapshot";
  delete mgr_;
  mgr_ = nullptr;
  // A directory whose recorded image went missing (copied or received without it).
  fs::remove(snap / "7.snp");
  std::ofstream(snap / "notes.txt") << "not an image";
  open_manager();
  uint64_t v = 0;
  ASSERT_EQ(store().get_log_version(v), S_OK);
  EXPECT_EQ(v, 4u);
  restart();  // and the choice was recorded
  ASSERT_EQ(store().get_log_version(v), S_OK);
  EXPECT_EQ(v, 4u);
  // No image at all: no log version.
  delete mgr_;
  mgr_ = nullptr;
  fs::remove(snap / "4.snp");
  open_manager();
  EXPECT_EQ(store().get_log_version(v), S_NOT_FOUND);
}

// Images of the older formats (no write sequence in a 32-byte header; the first with a zlib CRC-32
// trailer, the second with CRC-32C) are still read, streamed or mapped, with their write sequence
// unknown, and damage in them is still found; new images are written in the third, which names the
// store's write sequence.
TEST_F(image_test, OlderFormatImagesAreStillRead) {
  ASSERT_EQ(store().write_memory_image(bytes_writer("fresh"), 1, 1), S_OK);
  std::string path;
  ASSERT_EQ(store().find_memory_image(1, path), S_OK);
  std::string head(8, '\0');
  std::ifstream(path, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, "VWIMG003");
  {
    std::unique_ptr<snapshot_reader> r;
    ASSERT_EQ(store().open_memory_image_reader(r, 1), S_OK);
    EXPECT_TRUE(r->header().write_seq_known);
    uint64_t seq = 99;
    ASSERT_EQ(store().get_write_sequence(seq), S_OK);
    EXPECT_EQ(r->header().write_seq, seq);
  }

  // version 3, widths 16/8, payload "123456789", whose CRC-32 is 0xCBF43926 and CRC-32C 0xE3069283
  struct format {
    const char* magic;
    uint32_t crc;
  };
  for (const format& f : {format{"VWIMG001", 0xCBF43926u}, format{"VWIMG002", 0xE3069283u}}) {
    std::string old(f.magic, 8);
    for (uint64_t v : {uint64_t{3}}) old.append(reinterpret_cast<const char*>(&v), 8);
    const uint16_t widths[2] = {16, 8};
    old.append(reinterpret_cast<const char*>(widths), 4);
    old.append(4, '\0');
    const uint64_t len = 9;
    old.append(reinterpret_cast<const char*>(&len), 8);
    old += "123456789";
    old.append(reinterpret_cast<const char*>(&f.crc), 4);
    old += "VWIMGEND";
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(std::string(f.magic) + (damaged ? " damaged" : " sound"));
      std::string bytes = old;
      if (damaged) bytes[image::OLD_HEADER_SIZE + 4] ^= 0x01;
      const fs::path file = dir_ / "3.snp";
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
      std::unique_ptr<snapshot_reader> r;
      ASSERT_EQ(image::open_image_reader(file, 3, false, r), S_OK);
      EXPECT_EQ(r->header().node_width, 16);
      EXPECT_FALSE(r->header().write_seq_known);
      std::string got(9, '\0');
      if (damaged) {
        EXPECT_THROW(r->read(got.data(), 9), vorn_exception);
      } else {
        r->read(got.data(), 9);
        EXPECT_EQ(got, "123456789");
      }
      ASSERT_EQ(image::open_image_reader(file, 3, false, r), S_OK);
      ASSERT_NE(r->map(), nullptr);
      if (!damaged) {
        EXPECT_EQ(std::string(r->map(), 9), "123456789");
      }
      EXPECT_EQ(r->verify(), damaged ? S_FILE_CONTENT_ERROR : S_OK);
    }
  }
}

// The manager opens the newest image of a store directory by its file names alone, whichever the
// store names as current; other files and bad names are no images.
TEST_F(image_test, NewestImageOpensFromTheFilesAlone) {
  std::unique_ptr<snapshot_reader> r;
  EXPECT_EQ(mgr_->open_newest_memory_image("g", r), S_NOT_FOUND);
  ASSERT_EQ(store().write_memory_image(bytes_writer("seven"), 7, 1), S_OK);
  ASSERT_EQ(store().write_memory_image(bytes_writer("twelve"), 12, 0), S_OK);  // not made current
  std::ofstream(dir_ / "g" / "snapshot" / "99.txt") << "not an image";
  uint64_t current = 0;
  ASSERT_EQ(store().get_log_version(current), S_OK);
  EXPECT_EQ(current, 7u);
  ASSERT_EQ(mgr_->open_newest_memory_image("g", r), S_OK);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header().version, 12u);
  const char* p = r->map();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, r->header().payload_length), "twelve");
  EXPECT_EQ(r->verify(), S_OK);
  for (const char* bad : {"", "..", "g/snapshot", ".hidden"})
    EXPECT_EQ(mgr_->open_newest_memory_image(bad, r), S_INVALID_PARAMETER) << bad;
  EXPECT_EQ(mgr_->open_newest_memory_image("other", r), S_NOT_FOUND);
}

TEST_F(image_test, ReaderRejectsFilesOfAnyShapeWithoutCrashing) {
  // The reader's checks on files that were never images, through the file-level entry point.
  const fs::path p = dir_ / "5.snp";
  for (const std::string& content : {std::string(), std::string("VWIMG001"), std::string(44, '\0'),
                                     random_bytes(4096, 3)}) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    std::unique_ptr<snapshot_reader> r;
    EXPECT_EQ(image::open_image_reader(p, 5, false, r), S_MAIN_FILES_ARE_DAMAGED);
    EXPECT_EQ(r, nullptr);
  }
  std::unique_ptr<snapshot_reader> r;
  EXPECT_EQ(image::open_image_reader(dir_ / "missing.snp", 5, false, r), S_NOT_FOUND);
}

// ---- the checksum ----

TEST(Checksum, PublishedCheckValues) {
  struct tc {
    const char* what;
    std::string bytes;
    uint32_t crc;
  };
  const tc cases[] = {
      {"nothing", "", 0},
      {"the digits 1 to 9", "123456789", 0xE3069283u},
      {"32 zero bytes", std::string(32, '\0'), 0x8A9136AAu},
      {"32 bytes of ones", std::string(32, '\xFF'), 0x62A8AB43u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::crc32c(0, c.bytes.data(), c.bytes.size()), c.crc) << c.what;
    EXPECT_EQ(detail::crc32c_portable(0, c.bytes.data(), c.bytes.size()), c.crc) << c.what;
  }
}

TEST(Checksum, EveryLengthAlignmentAndSplitAgrees) {
  const std::string data = random_bytes(600, 11);
  for (size_t off = 0; off < 9; ++off)
    for (size_t len = 0; off + len <= 200; ++len) {
      const char* p = data.data() + off;
      const uint32_t whole = detail::crc32c_portable(0, p, len);
      ASSERT_EQ(detail::crc32c(0, p, len), whole) << off << "+" << len;
      const size_t cut = len / 3;
      ASSERT_EQ(detail::crc32c(detail::crc32c(0, p, cut), p + cut, len - cut), whole) << off << "+" << len;
    }
}

TEST(Checksum, LargeBlocksAgreeWithTheTable) {
  const std::string data = random_bytes((1u << 20) + 13, 13);
  for (size_t len : {size_t{64} << 10, (size_t{64} << 10) + 5, size_t{200001}, data.size()})
    for (size_t off : {size_t{0}, size_t{3}}) {
      const size_t n = std::min(len, data.size() - off);
      EXPECT_EQ(detail::crc32c(0x12345678u, data.data() + off, n),
                detail::crc32c_portable(0x12345678u, data.data() + off, n))
          << off << "+" << n;
    }
}

TEST(Checksum, CombineJoinsTwoBlocks) {
  const std::string data = random_bytes((5u << 20) + 77, 12);
  const uint32_t whole = detail::crc32c(0, data.data(), data.size());
  ASSERT_EQ(whole, detail::crc32c_portable(0, data.data(), data.size())) << "a large block takes the three-way path";
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4096}, size_t{4} << 20, data.size() - 1, data.size()}) {
    const uint32_t a = detail::crc32c(0, data.data(), cut);
    const uint32_t b = detail::crc32c(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(detail::crc32c_combine(a, b, data.size() - cut), whole) << cut;
  }
}

}  // namespace
}  // namespace vorn::graph::storage::testing::image_test
