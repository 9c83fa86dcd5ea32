// Graph copies: the receiver of the copy stream (over a socket pair fed by the test kit's sender),
// installing a received store, restoring from a local copy, and restore_graph's checks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>

#include "graph/inmem-db/src/graph_copy.h"
#include "tests/graph/inmem-db/catalogue_fixture.h"
#include "tests/support/graph_copy_kit.h"

namespace vorn::test::graph_copy_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Entries of the data directory that are not graphs (staging, intents, retired stores, temporary
// copies): after any receipt, failed or not, none may stay. (".holds" holds the holds of the graphs
// this process has open.)
std::vector<std::string> leftovers(const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& de : fs::directory_iterator(data)) {
    const std::string n = de.path().filename().string();
    if (n[0] == '.' && n != ".holds") out.push_back(n);
  }
  return out;
}

struct received {
  STATUS_ENUM status;
  fs::path staging;
  uint64_t log_id = 0, instance_id = 0;
};

received receive(catalogue_env& env, const std::string& bytes, size_t cut = std::string::npos) {
  copy_sender sender(bytes, cut);
  received r{};
  r.status = env.dbm->copy_graph_from_socket("B", sender.fd(), r.log_id, r.instance_id, r.staging);
  return r;
}

// A loaded graph A, its memory image written, exported as a store directory: what a sender sends.
struct exported_graph {
  catalogue_env env;
  fs::path dir;
  graph_picture picture_of_a;

  exported_graph() {
    graph_schema_s s = schema_of(kSocialSchema);
    s.db_name = "A";
    EXPECT_EQ(env.dbm->create_graph(s), S_OK);
    gdi_ptr a = env.dbm->get_graph_v2("A", false);
    fill_social(a, 40, 5);
    EXPECT_EQ(a->create_snapshot(5), S_OK);
    picture_of_a = picture(a);
    dir = env.dir.root() / "export";
    EXPECT_EQ(env.dbm->export_out_to("A", dir), S_OK);
  }
};

TEST(GraphCopyReceive, StoresWhatTheStreamHolds) {
  catalogue_env env;
  const std::string big(600000, 'x');
  struct row {
    const char* what;
    copy_stream stream;
    std::map<std::string, std::string> files;  // path under staging -> contents
  } rows[] = {
      {"no files, no image", copy_stream::of({}, "", ""), {}},
      {"a file of 600,000 bytes (three pieces) and an empty one",
       copy_stream::of({{"big.sst", big}, {"empty", ""}}, "", ""),
       {{"big.sst", big}, {"empty", ""}}},
      {"a repeated name keeps its last entry", copy_stream::of({{"f", "first"}, {"f", "2nd"}}, "", ""), {{"f", "2nd"}}},
      {"a marker other than all ones brings the image", copy_stream::of({{"CURRENT", "c"}}, "4.snp", "img"),
       {{"CURRENT", "c"}, {"snapshot/4.snp", "img"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const received got = receive(env, r.stream.bytes);
    ASSERT_EQ(got.status, S_OK);
    EXPECT_EQ(got.log_id, 7u);
    EXPECT_EQ(got.instance_id, 9u);
    EXPECT_EQ(got.staging.parent_path(), fs::path(env.data_dir()));
    struct stat st {};
    ASSERT_EQ(::stat(got.staging.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::map<std::string, std::string> found;
    for (const auto& de : fs::recursive_directory_iterator(got.staging))
      if (de.is_regular_file())
        found[fs::relative(de.path(), got.staging).string()] = copy_stream::read(de.path());
    EXPECT_EQ(found, r.files);
    fs::remove_all(got.staging);
  }
}

// The deleted flag is 0 or 1: 1 gives 2 after one byte; any other value is no flag the sender could
// mean, and refuses the stream (7) rather than reading as "not deleted".
TEST(GraphCopyReceive, DeletedFlagIsZeroOrOne) {
  catalogue_env env;
  const std::pair<uint8_t, STATUS_ENUM> flags[] = {
      {1, S_DATABASE_DOES_NOT_EXIST}, {2, S_INVALID_PARAMETER}, {0x80, S_INVALID_PARAMETER}, {0xFF, S_INVALID_PARAMETER}};
  for (const auto& [flag, expect] : flags) {
    SCOPED_TRACE(static_cast<int>(flag));
    copy_stream s = copy_stream::of({{"f", "data"}}, "", "");
    s.bytes[0] = static_cast<char>(flag);
    const received got = receive(env, s.bytes);
    EXPECT_EQ(got.status, expect);
    EXPECT_TRUE(got.staging.empty());
    EXPECT_TRUE(leftovers(env.data_dir()).empty());
  }
}

// A store's copy is a few thousand files at most: that many arrive whole, and quickly (the staged
// store is synced once, not file by file); one more is refused before anything is written.
TEST(GraphCopyReceive, FileCountIsBoundedAndCheap) {
  catalogue_env env;
  std::vector<std::pair<std::string, std::string>> files;
  for (uint64_t i = 0; i < memdb::kMaxCopyFiles; ++i) files.emplace_back(std::to_string(100000 + i) + ".sst", "");
  files.back().second = "last";
  const auto start = std::chrono::steady_clock::now();
  const received got = receive(env, copy_stream::of(files, "", "").bytes);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(got.status, S_OK);
  size_t n = 0;
  for ([[maybe_unused]] const auto& de : fs::directory_iterator(got.staging)) ++n;
  EXPECT_EQ(n, memdb::kMaxCopyFiles);
  EXPECT_EQ(copy_stream::read(got.staging / files.back().first), "last");
  // One fsync per file cost milliseconds each, over half a minute for this copy.
  EXPECT_LT(took, 15s);
  fs::remove_all(got.staging);

  files.emplace_back("overflow.sst", "");
  EXPECT_EQ(receive(env, copy_stream::of(files, "", "").bytes).status, S_UNKNOWN);
  EXPECT_TRUE(leftovers(env.data_dir()).empty());
}

// Names and sizes come from the network: nothing may land outside the staging directory, nothing
// is sized from the stream, and every refusal removes the staging directory.
TEST(GraphCopyReceive, RefusesWhatCouldEscapeOrExhaust) {
  catalogue_env env;
  auto one_file = [](const std::string& name) { return copy_stream::of({{name, "pwned"}}, "", "").bytes; };
  const std::string huge_name_length = copy_stream().u8(0).u64(1).u64(1).u64(uint64_t{1} << 62).bytes;
  const std::string too_many_files = copy_stream().u8(0).u64(1).u64(memdb::kMaxCopyFiles + 1).bytes;
  const std::string beyond_free_space =
      copy_stream().u8(0).u64(1).u64(1).u64(1).raw("f").u64(uint64_t{1} << 60).raw("abc").bytes;
  struct row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"parent directory", one_file("../x")},
      {"absolute path", one_file(env.dir.root().string() + "/x")},
      {"a path with a directory", one_file("snapshot/x")},
      {"empty name", one_file("")},
      {"dot", one_file(".")},
      {"dot dot", one_file("..")},
      {"a name of 256 bytes", one_file(std::string(256, 'a'))},
      {"a control byte", one_file(std::string("a\nb"))},
      {"image name with a slash", copy_stream::of({}, "../x", "pwned").bytes},
      {"a name length of 2^62", huge_name_length},
      {"more files than a store holds", too_many_files},
      {"a size beyond the free space", beyond_free_space},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(receive(env, r.bytes).status, S_UNKNOWN);
    EXPECT_TRUE(leftovers(env.data_dir()).empty());
    EXPECT_FALSE(fs::exists(env.dir.root() / "x"));
    EXPECT_FALSE(fs::exists(fs::path(env.data_dir()) / "x"));
  }
}

// The sender breaks off at each field: 1, no staging directory, nothing listed; then a whole copy
// goes through, is installed and loads as the graph that was sent.
TEST(GraphCopyFault, BreakOffAtEveryFieldThenRetry) {
  exported_graph a;
  catalogue_env b;
  const copy_stream s = copy_stream::of_dir(a.dir);
  std::string first_file;
  for (const auto& [field, at] : s.at)
    if (field.rfind("name ", 0) == 0 && first_file.empty()) first_file = field.substr(5);
  ASSERT_FALSE(first_file.empty());
  std::string image;
  for (const auto& de : fs::directory_iterator(a.dir / "snapshot")) image = de.path().filename().string();
  const std::pair<const char*, size_t> cuts[] = {
      {"before the deleted flag", 0},
      {"in log_id", s.at.at("log_id") + 3},
      {"in the file count", s.at.at("file count") + 1},
      {"in a name", s.at.at("name " + first_file) + 1},
      {"in a size", s.at.at("size of " + first_file) + 4},
      {"mid-piece", s.at.at("data of " + first_file) + 1},
      {"before instance_id", s.at.at("instance_id")},
      {"in the marker", s.at.at("marker") + 5},
      {"in the image", s.at.at("data of " + image) + 10},
      {"one byte short", s.bytes.size() - 1},
  };
  for (const auto& [what, cut] : cuts) {
    SCOPED_TRACE(what);
    EXPECT_EQ(receive(b, s.bytes, cut).status, S_UNKNOWN);
    EXPECT_TRUE(leftovers(b.data_dir()).empty());
    std::vector<std::string> names;
    ASSERT_EQ(b.dbm->get_all_graph_names(names, true), S_OK);
    EXPECT_TRUE(names.empty());
  }
  received got = receive(b, s.bytes);
  ASSERT_EQ(got.status, S_OK);
  ASSERT_EQ(b.dbm->copy_local_graph_to_storage("B", got.staging), S_OK);
  EXPECT_FALSE(fs::exists(got.staging));
  ASSERT_EQ(b.dbm->load_graph("B", true, true), S_OK);
  expect_same(picture(b.dbm->get_graph_v2("B", false)), a.picture_of_a);
  EXPECT_TRUE(leftovers(b.data_dir()).empty());
}

// A peer that sends a byte now and then must not hold the receiver past the socket's time-out.
TEST(GraphCopyFault, TricklingSenderEndsByTheTimeOut) {
  catalogue_env env;
  copy_sender sender(copy_stream::of({{"f", std::string(100, 'x')}}, "", "").bytes, std::string::npos, 200ms, 1);
  received r{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(env.dbm->copy_graph_from_socket("B", sender.fd(), r.log_id, r.instance_id, r.staging), S_UNKNOWN);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_TRUE(leftovers(env.data_dir()).empty());
}

// Nor past the receipt's deadline when every read comes in within that time-out: many small fields,
// each trickled in well inside it, would otherwise keep the receiver for a minute.
TEST(GraphCopyFault, TricklingSenderEndsByTheDeadline) {
  catalogue_env env;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 200; ++i) files.emplace_back("f" + std::to_string(i), "");
  copy_sender sender(copy_stream::of(files, "", "").bytes, std::string::npos, 15ms, 5);
  received r{};
  const auto start = std::chrono::steady_clock::now();
  memdb::socket_copy_source src(sender.fd(), start + 1s);
  EXPECT_EQ(memdb::receive_graph_copy(src, env.data_dir(), "B", r.log_id, r.instance_id, r.staging), S_UNKNOWN);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(r.staging.empty());
  EXPECT_TRUE(leftovers(env.data_dir()).empty());
}

TEST(GraphCopyInstall, ReplacesAStaleStoreWhole) {
  exported_graph a;
  catalogue_env b;
  // A stale B with other contents (closed, so its store may be replaced).
  gdi_ptr old = b.create(R"({"db_name": "B", "node_cache": "auto", "edge_cache": "auto",
      "node_schema": [{"type": "v", "indexes": [], "props": [{"name": "k", "type": "int64", "default_value": "0"}]}], "edge_schema": []})");
  add_node(old, "v", {{"k", "1"}});
  ASSERT_EQ(old->create_snapshot(2), S_OK);
  old.reset();
  received got = receive(b, copy_stream::of_dir(a.dir).bytes);
  ASSERT_EQ(got.status, S_OK);
  EXPECT_EQ(b.dbm->copy_local_graph_to_storage("B", got.staging), S_IN_USE) << "B is loaded";
  ASSERT_EQ(b.dbm->close_graph("B", true), S_OK);
  ASSERT_EQ(b.dbm->copy_local_graph_to_storage("B", got.staging), S_OK);
  ASSERT_EQ(b.dbm->load_graph("B", true, true), S_OK);
  expect_same(picture(b.dbm->get_graph_v2("B", false)), a.picture_of_a);
  EXPECT_TRUE(leftovers(b.data_dir()).empty());
}

TEST(GraphCopyInstall, NeverMovesAnotherGraphsStore) {
  exported_graph a;
  fs::path other = a.env.graph_dir("A");
  ASSERT_EQ(a.env.dbm->close_graph("A", true), S_OK);
  EXPECT_EQ(a.env.dbm->copy_local_graph_to_storage("B", other), S_INVALID_PARAMETER);
  EXPECT_TRUE(fs::exists(other / "CURRENT"));
  fs::path nothing = a.env.dir.root() / "empty";
  fs::create_directories(nothing);
  EXPECT_EQ(a.env.dbm->copy_local_graph_to_storage("B", nothing), S_INVALID_PARAMETER);
  // A store elsewhere is copied in, then removed.
  fs::path copy = a.env.dir.root() / "copy";
  fs::copy(a.dir, copy, fs::copy_options::recursive);
  ASSERT_EQ(a.env.dbm->copy_local_graph_to_storage("B", copy), S_OK);
  EXPECT_FALSE(fs::exists(copy));
  ASSERT_EQ(a.env.dbm->load_graph("B", true, true), S_OK);
  EXPECT_EQ(picture(a.env.dbm->get_graph_v2("B", false)).node_values, a.picture_of_a.node_values);
}

// A directory whose store does not open (a CURRENT file alone, one that names no manifest, table
// files of no store) is refused with 7 before the stored graph of the name is touched, whether it
// was received from a sender or lies elsewhere: that graph, not loaded, loads as it was. A restore
// from such a directory (with an image beside it) answers 27, says so, and creates nothing.
TEST(GraphCopyInstall, NoStoreThatOpensReplacesNothing) {
  exported_graph a;
  catalogue_env b;
  graph_schema_s schema = schema_of(kSocialSchema);
  schema.db_name = "B";
  ASSERT_EQ(b.dbm->create_graph(schema), S_OK);
  gdi_ptr old = b.dbm->get_graph_v2("B", false);
  fill_social(old, 20, 3);
  ASSERT_EQ(old->create_snapshot(2), S_OK);
  const graph_picture stored = picture(old);
  old.reset();
  ASSERT_EQ(b.dbm->close_graph("B", true), S_OK);

  const fs::path root = a.env.dir.root();
  struct row {
    const char* what;
    std::function<void(const fs::path&)> make;
  } rows[] = {
      {"only an empty CURRENT", [](const fs::path& d) { std::ofstream(d / "CURRENT"); }},
      {"a CURRENT that names no manifest",
       [](const fs::path& d) { std::ofstream(d / "CURRENT") << "MANIFEST-000077\n"; }},
      {"table files of no store",
       [&](const fs::path& d) {
         fs::copy(a.dir, d, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
         for (const auto& de : fs::directory_iterator(d))
           if (de.path().extension() == ".sst") std::ofstream(de.path()) << std::string(8192, 'x');
       }},
  };
  int n = 0;
  for (const row& r : rows) {
    for (const bool sent : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (sent ? ", received" : ", elsewhere"));
      fs::path dir = root / ("broken-" + std::to_string(n++));
      fs::create_directories(dir);
      r.make(dir);
      if (sent) {
        const received got = receive(b, copy_stream::of_dir(dir).bytes);
        ASSERT_EQ(got.status, S_OK);
        dir = got.staging;
      }
      EXPECT_EQ(b.dbm->copy_local_graph_to_storage("B", dir), S_INVALID_PARAMETER);
      ASSERT_EQ(b.dbm->load_graph("B", true, false), S_OK);
      expect_same(picture(b.dbm->get_graph_v2("B", false)), stored);
      ASSERT_EQ(b.dbm->close_graph("B", true), S_OK);
      if (sent) fs::remove_all(dir);
    }
    fs::path dir = root / ("broken-" + std::to_string(n++));
    fs::create_directories(dir / "snapshot");
    r.make(dir);
    fs::copy_file(a.dir / "snapshot" / "5.snp", dir / "snapshot" / "5.snp", fs::copy_options::overwrite_existing);
    std::string why;
    EXPECT_EQ(b.dbm->restore_graph("file://" + dir.string(), "C", &why), S_BACKUP_FILES_ARE_DAMAGED);
    EXPECT_EQ(why, "no store that opens in " + dir.string());
    std::vector<std::string> names;
    ASSERT_EQ(b.dbm->get_all_graph_names(names, true), S_OK);
    EXPECT_EQ(names, std::vector<std::string>{"B"});
  }
  EXPECT_TRUE(leftovers(b.data_dir()).empty());
}

// What a crash leaves in the data directory is settled when the catalogue opens it again.
TEST(GraphCopyInstall, RestartSettlesInterruptedWork) {
  exported_graph a;
  catalogue_env& env = a.env;
  ASSERT_EQ(env.dbm->close_graph("A", true), S_OK);
  const fs::path data = env.data_dir();
  const std::string id(32, 'a');
  // A receipt cut short by a crash.
  fs::create_directories(data / (".staging-" + std::string(32, 'b')) / "snapshot");
  // An install by two renames cut short after the old store went aside: the old store comes back.
  fs::rename(data / "A", data / (".retired-" + id));
  std::ofstream(data / (".install-" + id)) << "A";
  // One cut short after the new store arrived: the retired one goes.
  fs::copy(a.dir, data / "C", fs::copy_options::recursive);
  fs::create_directories(data / (".retired-" + std::string(32, 'c')));
  std::ofstream(data / (".install-" + std::string(32, 'c'))) << "C";
  env.restart();
  EXPECT_TRUE(leftovers(data).empty());
  ASSERT_EQ(env.dbm->load_graph("A", true, false), S_OK);
  expect_same(picture(env.dbm->get_graph_v2("A", false)), a.picture_of_a);
  EXPECT_TRUE(fs::exists(data / "C" / "CURRENT"));
}

TEST(GraphCopyRestore, FromALocalCopy) {
  exported_graph a;
  catalogue_env b;
  ASSERT_EQ(b.dbm->restore_graph("file://" + a.dir.string(), "B"), S_OK);
  gdi_ptr g = b.dbm->get_graph_v2("B", false);
  ASSERT_TRUE(g);
  expect_same(picture(g), a.picture_of_a);
  EXPECT_EQ(b.dbm->restore_graph("file://" + a.dir.string(), "B"), S_ALREADY_EXIST);
  EXPECT_TRUE(fs::exists(a.dir / "CURRENT")) << "the local copy stays";
}

TEST(GraphCopyRestore, RefusalsCreateNothing) {
  exported_graph a;
  catalogue_env b;
  const fs::path no_image = a.env.dir.root() / "no-image";
  fs::copy(a.dir, no_image, fs::copy_options::recursive);
  fs::remove_all(no_image / "snapshot");
  fs::create_directories(no_image / "snapshot" / "9.snp");  // a directory is no image
  const fs::path no_store = a.env.dir.root() / "no-store";
  fs::create_directories(no_store / "snapshot");
  fs::copy_file(a.dir / "snapshot" / "5.snp", no_store / "snapshot" / "5.snp");
  struct row {
    const char* what;
    std::string url, name;
    STATUS_ENUM expect;
    std::string why = {};  // what restore_graph says is missing or wrong
  } rows[] = {
      {"no memory image", "file://" + no_image.string(), "B", S_BACKUP_FILES_ARE_DAMAGED,
       "no memory image (snapshot/<version>.snp) in " + no_image.string()},
      {"no store", "file://" + no_store.string(), "B", S_BACKUP_FILES_ARE_DAMAGED,
       "no store (CURRENT) in " + no_store.string()},
      {"missing directory", "file://" + (a.env.dir.root() / "none").string(), "B", S_BACKUP_FILES_ARE_DAMAGED,
       "no directory " + (a.env.dir.root() / "none").string()},
      {"relative path", "file://relative", "B", S_INVALID_PARAMETER,
       "file:// is followed by an absolute directory path"},
      {"empty name", "file://" + a.dir.string(), "", S_INVALID_PARAMETER},
      {"name with a slash", "file://" + a.dir.string(), "../B", S_INVALID_PARAMETER},
      {"remote: empty name", "devivu://u:p@127.0.0.1:1:2/A", "", S_INVALID_PARAMETER},
      {"remote: name outside", "devivu://u:p@127.0.0.1:1:2/A", "/etc/x", S_INVALID_PARAMETER},
      {"remote: port 70000", "devivu://u:p@127.0.0.1:70000:2/A", "B", S_INVALID_PARAMETER,
       "the rpc port \"70000\" is no port number (1 to 65535)"},
      {"remote: port 0", "devivu://127.0.0.1:0:2/A", "B", S_INVALID_PARAMETER,
       "the rpc port \"0\" is no port number (1 to 65535)"},
      {"remote: socket port 65536", "devivu://127.0.0.1:1:65536/A", "B", S_INVALID_PARAMETER,
       "the socket port \"65536\" is no port number (1 to 65535)"},
      {"remote: comma in the host", "devivu://u:p@1.2.3.4,5:1:2/A", "B", S_INVALID_PARAMETER,
       "the server \"1.2.3.4,5\" is no IPv4 address"},
      {"remote: short host", "devivu://1.2.3:1:2/A", "B", S_INVALID_PARAMETER, "the server \"1.2.3\" is no IPv4 address"},
      {"not an address", "http://x/A", "B", S_INVALID_PARAMETER,
       "an address begins with file:// (a directory) or devivu:// (a server)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string why;
    EXPECT_EQ(b.dbm->restore_graph(r.url, r.name, &why), r.expect);
    EXPECT_EQ(why, r.why);
    std::vector<std::string> names;
    ASSERT_EQ(b.dbm->get_all_graph_names(names, true), S_OK);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(leftovers(b.data_dir()).empty());
  }
  EXPECT_FALSE(fs::exists("/etc/x"));
}

// A local copy is judged entry by entry, by each entry's own status and name: a link (to a file the
// server can read, under a store's own name or another), a FIFO, a device or a file no store holds
// refuses the whole restore and the whole install with 7, and nothing of it is left behind.
TEST(GraphCopyRestore, OnlyTheStoresOwnFilesAreTaken) {
  exported_graph a;
  catalogue_env b;
  const fs::path root = a.env.dir.root();
  const fs::path secret = root / "secret";  // what a link would smuggle into the store
  std::ofstream(secret) << "root:x:0:0:root:/root:/bin/bash\n";
  int copies = 0;
  struct row {
    const char* what;
    std::function<bool(const fs::path&)> plant;  // false: the system cannot make the entry here
  } rows[] = {
      {"a link named like a table file",
       [&](const fs::path& d) { return fs::create_symlink(secret, d / "000999.sst"), true; }},
      {"a link under a name of its own", [&](const fs::path& d) { return fs::create_symlink("/etc/passwd", d / "passwd"), true; }},
      {"CURRENT replaced by a link",
       [&](const fs::path& d) {
         fs::rename(d / "CURRENT", root / "current-elsewhere");
         return fs::create_symlink(root / "current-elsewhere", d / "CURRENT"), true;
       }},
      {"a linked memory image",
       [&](const fs::path& d) {
         fs::rename(d / "snapshot" / "5.snp", d.string() + "-image");
         return fs::create_symlink(d.string() + "-image", d / "snapshot" / "5.snp"), true;
       }},
      {"a linked snapshot directory",
       [&](const fs::path& d) {
         fs::rename(d / "snapshot", d.string() + "-images");
         return fs::create_directory_symlink(d.string() + "-images", d / "snapshot"), true;
       }},
      {"a FIFO named like a log", [&](const fs::path& d) { return ::mkfifo((d / "000998.log").c_str(), 0600) == 0; }},
      {"a character device named like a table",
       [&](const fs::path& d) { return ::mknod((d / "000997.sst").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"a file no store holds", [&](const fs::path& d) { return std::ofstream(d / "notes.txt") << "x", true; }},
      {"a file among the images that is none", [&](const fs::path& d) {
         return std::ofstream(d / "snapshot" / "readme") << "x", true;
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::path dir = root / ("copy-" + std::to_string(copies++));
    fs::copy(a.dir, dir, fs::copy_options::recursive);
    if (!r.plant(dir)) {
      std::printf("skipped (cannot make the entry here): %s\n", r.what);
      continue;
    }
    EXPECT_EQ(b.dbm->restore_graph("file://" + dir.string(), "B"), S_INVALID_PARAMETER);
    EXPECT_EQ(b.dbm->copy_local_graph_to_storage("B", dir), S_INVALID_PARAMETER);
    std::vector<std::string> names;
    ASSERT_EQ(b.dbm->get_all_graph_names(names, true), S_OK);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(b.data_dir()) / "B")));
    EXPECT_TRUE(leftovers(b.data_dir()).empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "CURRENT"))) << "a refused copy is not removed";
  }
  // Subdirectories (a checkpoint, scratch) and an unfinished image are no part of a copy: passed over.
  fs::path dir = root / "with-extras";
  fs::copy(a.dir, dir, fs::copy_options::recursive);
  fs::create_directories(dir / "0");
  std::ofstream(dir / "0" / "notes.txt") << "x";
  std::ofstream(dir / "snapshot" / ".tmp-6-0123abcd") << "half an image";
  ASSERT_EQ(b.dbm->restore_graph("file://" + dir.string(), "B"), S_OK);
  expect_same(picture(b.dbm->get_graph_v2("B", false)), a.picture_of_a);
  EXPECT_FALSE(fs::exists(b.graph_dir("B") / "0"));
  EXPECT_FALSE(fs::exists(b.graph_dir("B") / "snapshot" / ".tmp-6-0123abcd"));
}

TEST(GraphCopy, ChecksComeFirst) {
  exported_graph a;
  db_manager fresh;
  received r{};
  fs::path dir = a.dir;
  EXPECT_EQ(fresh.copy_graph_from_socket("B", -1, r.log_id, r.instance_id, r.staging), S_UNINITIALIZED);
  EXPECT_EQ(fresh.copy_local_graph_to_storage("B", dir), S_UNINITIALIZED);
  EXPECT_EQ(fresh.restore_one_graph("B", a.dir.string()), S_UNINITIALIZED);
  EXPECT_EQ(fresh.restore_graph("file://" + a.dir.string(), "B"), S_UNINITIALIZED);
  EXPECT_EQ(a.env.dbm->copy_graph_from_socket("", -1, r.log_id, r.instance_id, r.staging), S_INVALID_PARAMETER);
  EXPECT_EQ(a.env.dbm->restore_one_graph("A", a.dir.string()), S_ALREADY_EXIST);
  EXPECT_TRUE(r.staging.empty());
}

}  // namespace
}  // namespace vorn::test::graph_copy_test
